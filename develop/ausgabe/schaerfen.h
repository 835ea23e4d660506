#pragma once
// Output sharpening on lightness only.

#include "develop/bilder.h"
#include "develop/einstellungen.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

class Zeilenstand;

// The sharpening's working images, a set for each thread of its team: kept from strip to strip
// and from picture to picture (fresh ones of a few MiB would be faulted in anew every time,
// dearly on Windows) until given back. One sharpening at a time uses them.
class Schaerfvorrat {
 public:
  Schaerfvorrat();
  ~Schaerfvorrat();
  Schaerfvorrat(const Schaerfvorrat&) = delete;
  Schaerfvorrat& operator=(const Schaerfvorrat&) = delete;

  // Gives the working images back; never while a sharpening uses them.
  void leeren() noexcept;

 private:
  friend void ausgabe_schaerfen_nach(const Srgb8Bild&, Srgb8Bild&, double, Zeilenstand*, double, Schaerfvorrat*);
  struct Saetze;
  std::unique_ptr<Saetze> s_;
};

// The blur's sigma in pixels of the output.
inline constexpr double SCHAERF_SIGMA = 0.8;

// Unsharp mask on the L* channel (Gaussian blur with sigma pixels; L' = L·(1+staerke) −
// blur·staerke, clamped to 0…100), computed in float so that a* and b* and thus the colours stay
// as they were. staerke ≤ 0 hands the input back unchanged. The working images come from
// vorrat when given, else they go with the call.
Srgb8Bild ausgabe_schaerfen(Srgb8Bild srgb8, double staerke = SCHAERFE.standard, double sigma = SCHAERF_SIGMA,
                            Schaerfvorrat* vorrat = nullptr);

// The rows of an image being sharpened, which become final strip by strip in any order; a
// reader waits for the rows it needs and can begin with the first ones while the rest are
// still under way.
class Zeilenstand {
 public:
  explicit Zeilenstand(int hoehe);
  // Blocks until rows [0, zeilen) are final and returns how many leading rows are (at least
  // zeilen, at most the height). Throws std::runtime_error when the sharpening ended without
  // them.
  int warten(int zeilen);

 private:
  friend void ausgabe_schaerfen_nach(const Srgb8Bild&, Srgb8Bild&, double, Zeilenstand*, double, Schaerfvorrat*);
  void streifen_fertig(int streifen);
  void beendet() noexcept;  // no further strip will come, after success or failure

  std::mutex sperre_;
  std::condition_variable geaendert_;
  int hoehe_;
  std::vector<char> fertig_;
  int vorne_ = 0;  // strips final from the top without a gap
  bool ende_ = false;
};

// Sharpens quelle into ziel, which has the same size and is written row for row; every finished
// strip is reported to stand when given. staerke must be > 0. The working images as above.
void ausgabe_schaerfen_nach(const Srgb8Bild& quelle, Srgb8Bild& ziel, double staerke,
                            Zeilenstand* stand = nullptr, double sigma = SCHAERF_SIGMA, Schaerfvorrat* vorrat = nullptr);

// The first L*a*b* conversion of a process builds OpenCV's tables, a tenth of a second on one
// core: this builds them, once; a call while another builds them waits for it. Called on a
// thread beside a raw file's decode, it takes the decoder's single-threaded time; the
// sharpening calls it too.
void schaerfen_vorbereiten() noexcept;

}  // namespace quorvel
