/*
 * Runs pixels through the colour matrix in place, in the widest form that the build and the
 * processor offer. The AVX2 form finishes the whole run itself, while the SSE2 form leaves any
 * remainder to the one-pixel operator, which also defines the result.
 */
#include "develop/dekodieren/farbschritt.h"

#include "develop/dekodieren/lichter.h"
#include "develop/prozessor.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include "develop/dekodieren/farbschritt_simd.h"
#endif

namespace quorvel {

#if defined(QUORVEL_AVX2_FARBE)
void _farbschritt_avx2(const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) noexcept;
#endif

void Farbschritt::operator()(const std::uint16_t* p, std::uint16_t* w) const noexcept {
  std::uint16_t g[4];
  if (mischen && (p[0] > grenze || p[1] > grenze || p[2] > grenze)) {
    // Blending works on a copy, since p is read-only here and may point into the picture.
    std::memcpy(g, p, sizeof g);
    licht_mischen(g, 3, grenze);
    p = g;
  }
  const float rot = p[0], gruen = p[1], blau = p[2];
  for (int c = 0; c < 3; ++c) {
    const float wert = m[c][0] * rot + m[c][1] * gruen + m[c][2] * blau;
    // Cut before clipping: 70000.9 becomes 70000, then 65535; negative sums end at 0.
    w[c] = static_cast<std::uint16_t>(std::clamp(static_cast<int>(wert), 0, 65535));
  }
}

void _farbschritt_an_ort_mit(int form, const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) noexcept {
  std::ptrdiff_t i = 0;
#if defined(QUORVEL_AVX2_FARBE)
  if (form >= 2 && mit_avx2()) {
    _farbschritt_avx2(f, bild, n);
    return;
  }
#endif
#if defined(__SSE2__)
  // Returns how many pixels are done: with n = 7 that is 6, and the loop below takes the last.
  if (form >= 1) i = farbschritt_simd::mehrere(f, bild, n);
#else
  (void)form;
#endif
  for (; i < n; ++i) {
    // Three samples only, so the copy back leaves the fourth untouched.
    std::uint16_t w[3];
    f(bild[i], w);
    std::memcpy(bild[i], w, sizeof w);
  }
}

void Farbschritt::an_ort(std::uint16_t (*bild)[4], std::ptrdiff_t n) const noexcept {
  _farbschritt_an_ort_mit(2, *this, bild, n);
}

}  // namespace quorvel
