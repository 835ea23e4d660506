#include "develop/farbe.h"

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>

namespace quorvel {

namespace {

// linear_zu_srgb8 is monotonic in its input, so the code of a sample is the number of
// thresholds at or below it: schwelle[k] is the smallest float whose code is at least k.
// A table indexed by the top 16 bits of the float gives the code at the start of that bit
// range; at most one threshold inside the range remains to be stepped over. This gives the
// very bytes of linear_zu_srgb8 without a pow per sample.
struct Kodiertabelle {
  std::array<float, 257> schwelle{};
  std::array<std::uint8_t, 1u << 16> start{};

  static std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
  static float als_float(std::uint32_t u) { return std::bit_cast<float>(u); }

  Kodiertabelle() {
    schwelle[0] = 0.0f;
    const std::uint32_t eins = bits(1.0f);
    for (int k = 1; k <= 255; ++k) {
      // Bisection over the bit patterns of the non-negative floats up to 1.0, which are ordered
      // like the floats themselves.
      std::uint32_t lo = 0, hi = eins;
      while (lo < hi) {
        const std::uint32_t mitte = lo + (hi - lo) / 2;
        if (linear_zu_srgb8(als_float(mitte)) >= k) hi = mitte;
        else lo = mitte + 1;
      }
      schwelle[static_cast<std::size_t>(k)] = als_float(lo);
    }
    schwelle[256] = std::numeric_limits<float>::infinity();
    for (std::uint32_t oben = 0; oben < (1u << 16); ++oben) {
      const float f = als_float(oben << 16);
      start[oben] = (oben & 0x8000u) || !(f == f) ? 0 : linear_zu_srgb8(f);
    }
    // The curve is flat enough that no bin below 1.0 holds more than one threshold, so one
    // comparison without a branch finishes every code.
    for (std::uint32_t oben = 0; oben < (eins >> 16); ++oben)
      if (linear_zu_srgb8(als_float((oben << 16) | 0xFFFFu)) > start[oben] + 1)
        throw std::logic_error("sRGB table: a bin holds more than one threshold");
  }

  std::uint8_t kodieren(float x) const {
    const std::uint32_t u = bits(x);
    if (u & 0x80000000u) return 0;    // negative values and -0 clip to black
    if (u >= bits(1.0f)) return u > 0x7f800000u ? linear_zu_srgb8(x) : 255;  // NaN as the curve
    const unsigned k = start[u >> 16];
    return static_cast<std::uint8_t>(k + (x >= schwelle[k + 1]));
  }
};

const Kodiertabelle& kodiertabelle() {
  static const Kodiertabelle tabelle;
  return tabelle;
}

}  // namespace

Kanalbild luminanz(const LinearBild& lin) {
  Kanalbild y = bild_roh<Kanalbild>(lin.breite, lin.hoehe);
  const float* s = lin.daten.data();
  float* d = y.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(lin));
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) d[i] = luminanz(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
  return y;
}

Srgb8Bild srgb8_kodieren(const LinearBild& lin) {
  const Kodiertabelle& tabelle = kodiertabelle();
  Srgb8Bild out = bild_roh<Srgb8Bild>(lin.breite, lin.hoehe);
  const float* s = lin.daten.data();
  std::uint8_t* d = out.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(lin.daten.size());
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) d[i] = tabelle.kodieren(s[i]);
  return out;
}

const std::array<float, 256>& srgb8_linear_tabelle() {
  static const std::array<float, 256> tabelle = [] {
    std::array<float, 256> t;
    for (int k = 0; k < 256; ++k)
      t[static_cast<std::size_t>(k)] = srgb_zu_linear(static_cast<float>(k) / 255.0f);
    return t;
  }();
  return tabelle;
}

LinearBild srgb8_dekodieren(const Srgb8Bild& bild) {
  const std::array<float, 256>& tabelle = srgb8_linear_tabelle();
  LinearBild out = bild_roh<LinearBild>(bild.breite, bild.hoehe);
  const std::uint8_t* s = bild.daten.data();
  float* d = out.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(bild.daten.size());
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) d[i] = tabelle[s[i]];
  return out;
}

}  // namespace quorvel
