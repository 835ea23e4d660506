#pragma once
// Orientation: the EXIF orientation of IFD0 and turning pixels upright.

#include "develop/bilder.h"


namespace quorvel {

inline constexpr int ORIENTATION_NORMAL = 1;

// The image with EXIF orientation 2…8 applied to its pixels (a new, dense image; 5…8 swap width
// and height); any other value hands the input back unchanged.
template <class Bild>
Bild ausrichtung_anwenden(Bild bild, int orientation) {
  if (orientation < 2 || orientation > 8) return bild;
  constexpr int k = Bild::kanaele;
  const int w = bild.breite, h = bild.hoehe;
  const bool quer = orientation >= 5;
  Bild out = bild_roh<Bild>(quer ? h : w, quer ? w : h);
  const int ob = out.breite, oh = out.hoehe;
  const auto* src = bild.daten.data();
  auto* dst = out.daten.data();
#pragma omp parallel for schedule(static) if (static_cast<long>(ob) * oh > 100000)
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ob; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const auto* s = src + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                             static_cast<std::size_t>(sx)) * k;
      auto* d = dst + (static_cast<std::size_t>(y) * static_cast<std::size_t>(ob) +
                       static_cast<std::size_t>(x)) * k;
      for (int c = 0; c < k; ++c) d[c] = s[c];
    }
  }
  return out;
}

}  // namespace quorvel
