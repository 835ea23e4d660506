#pragma once
// Image types passed from stage to stage. Value semantics: a copy copies the pixels, so stages
// move images along instead of copying them.

#include "develop/speicher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// Gives a block of the C library's heap back through the store (c_block_behalten).
struct C_Rueckgabe {
  std::size_t bytes = 0;
  void operator()(std::uint16_t* p) const noexcept { c_block_behalten(p, bytes); }
};

// The walk through a decoder's image that makes its picture upright, over the upright picture's
// breite × hoehe pixels: where its first pixel lies, the step from one column to the next, and
// from one row's start to the next row's.
struct Gang {
  int breite = 0, hoehe = 0;
  std::ptrdiff_t start = 0, spalte = 1, zeile = 0;
};

// A developed picture as the decoder leaves it: four 16-bit codes a pixel (the fourth unused),
// each standing for the float tafel[code], in the decoder's order, and the walk that makes the
// picture upright. Eight bytes a pixel instead of the floats' twelve, and no pass that writes
// the floats: the stages read its rows as floats when they need them.
struct Codebild : Gang {
  std::unique_ptr<std::uint16_t[], C_Rueckgabe> codes;
  std::vector<float> tafel;  // 65536 entries

  bool leer() const noexcept { return !codes; }
  std::size_t punkte() const noexcept { return static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe); }
  // Upright row y as floats, three for each pixel, into aus.
  void zeile_lesen(int y, float* aus) const noexcept {
    const float* t = tafel.data();
    const std::uint16_t* p = codes.get();
    std::ptrdiff_t q = 4 * (start + y * zeile);
    const std::ptrdiff_t schritt = 4 * spalte;
    for (int x = 0; x < breite; ++x, q += schritt, aus += 3) {
      aus[0] = t[p[q]];
      aus[1] = t[p[q + 1]];
      aus[2] = t[p[q + 2]];
    }
  }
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
