#pragma once
// A raw file's embedded preview for the window.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// 8-bit RGB, row by row; empty (width 0) when the file has none that can be read.
struct Vorschaubild {
  int breite = 0, hoehe = 0;
  std::vector<std::uint8_t> rgb;
};

// The preview of the raw file at pfad (UTF-8), upright, its longer side at most kante. Safe to
// call on any thread, for any file; never throws.
Vorschaubild vorschau(const std::string& pfad, int kante) noexcept;

}  // namespace quorvel
