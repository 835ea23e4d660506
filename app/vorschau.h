#pragma once
// Pictures for the window: a raw file's embedded preview, a finished output.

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

// A finished output: its picture at full size and, for an Ultra HDR file, its gain map at the
// gain map's own size (grey in all three channels; empty for any other file). The picture is
// empty when the file cannot be read as a JPEG. Never throws.
struct Ausgabebild {
  Vorschaubild bild, gainmap;
};
Ausgabebild ausgabe_laden(const std::string& pfad) noexcept;

}  // namespace quorvel
