#pragma once
// Image types passed from stage to stage. Value semantics: a copy copies the pixels, so stages
// move images along instead of copying them.

#include "develop/speicher.h"

#include <cstdint>

namespace quorvel {

// rows × columns × 3 float, linear light, R G B, row by row.
struct LinearBild {
  static constexpr int kanaele = 3;
  int breite = 0, hoehe = 0;
  Puffer<float> daten;
};

// rows × columns × 3 unsigned 8-bit, sRGB-encoded, R G B, row by row.
struct Srgb8Bild {
  static constexpr int kanaele = 3;
  int breite = 0, hoehe = 0;
  Puffer<std::uint8_t> daten;
};

// rows × columns float, one channel.
struct Kanalbild {
  static constexpr int kanaele = 1;
  int breite = 0, hoehe = 0;
  Puffer<float> daten;
};

// An image of the given size with every sample zero.
template <class Bild>
Bild bild_anlegen(int breite, int hoehe) {
  Bild b;
  b.breite = breite;
  b.hoehe = hoehe;
  b.daten.assign(static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) *
                     Bild::kanaele, {});
  return b;
}

// An image of the given size whose samples the caller writes, every one of them.
template <class Bild>
Bild bild_roh(int breite, int hoehe) {
  Bild b;
  b.breite = breite;
  b.hoehe = hoehe;
  b.daten.resize(static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe) * Bild::kanaele);
  return b;
}

// Number of pixels of an image.
template <class Bild>
std::size_t pixelzahl(const Bild& b) {
  return static_cast<std::size_t>(b.breite) * static_cast<std::size_t>(b.hoehe);
}

}  // namespace quorvel
