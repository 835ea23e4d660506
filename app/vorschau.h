#pragma once
// Pictures for the window: a raw file's embedded preview, a finished output.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class Lader;

// Threads for loading these pictures beside the window: up to `faeden`, started as every
// thread of the program is, each working on its own and below a conversion's priority; the
// tasks begin in the order given. Should no thread be had, a task runs where it is given.
class Hintergrund {
 public:
  explicit Hintergrund(int faeden);
  ~Hintergrund();  // drops the tasks not begun, waits for those under way
  Hintergrund(const Hintergrund&) = delete;
  Hintergrund& operator=(const Hintergrund&) = delete;

  void auftrag(std::function<void()> f);
  void leeren();  // drops the tasks not begun
  void warten();  // until every task begun has ended and none waits

 private:
  std::unique_ptr<Lader> lader_;
};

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
