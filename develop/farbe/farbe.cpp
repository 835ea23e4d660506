#include "develop/farbe/farbe.h"

#include "develop/prozessor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

void srgb8_kodieren(const float* s, std::uint8_t* d, std::ptrdiff_t n) {
  const Kodiertabelle& tabelle = kodiertabelle();
  for (std::ptrdiff_t i = 0; i < n; ++i) d[i] = tabelle.kodieren(s[i]);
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

namespace {

// The mantissa of a normal float x > 0 in [1, 2), halved where it is above sqrt(2), and the
// exponent that goes with it: as in log2_doppelt, but the halving is done on the exponent
// field (which is exact), chosen by the mantissa bits (the float just above sqrt(2) has
// 0x3504F4), so that no branch is left.
struct Zerlegt {
  double m;
  std::int32_t e;
};
[[gnu::always_inline]] inline Zerlegt zerlegen(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t mantisse = bits & 0x7FFFFFu;
  const std::uint32_t halbiert = mantisse >= 0x3504F4u ? 1u : 0u;
  const std::int32_t e = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127 + static_cast<std::int32_t>(halbiert);
  return {std::bit_cast<float>(mantisse | (0x3F800000u - (halbiert << 23))), e};
}

// The series of log2_doppelt, term for term.
[[gnu::always_inline]] inline double log2_reihe(Zerlegt z) {
  const double s = (z.m - 1.0) / (z.m + 1.0), s2 = s * s;
  double reihe = 1.0 / 23;
#pragma GCC unroll 16
  for (int k = 21; k >= 1; k -= 2) reihe = 1.0 / k + s2 * reihe;
  return z.e + 2.0 * s * reihe * 1.4426950408889634074;
}


// One value of potenz_doppelt_feld.
[[gnu::always_inline]] inline float potenz_eins(float x, float y) {
  constexpr double ZWEI_52 = 4503599627370496.0;
  constexpr double FAKULTAETEN[] = {479001600.0, 39916800.0, 3628800.0, 362880.0, 40320.0, 5040.0, 720.0,
                                    120.0,       24.0,       6.0,       2.0,      1.0,     1.0};
  const double z = static_cast<double>(y) * log2_reihe(zerlegen(x));
  // The rounding of potenz_doppelt, floor(z + 2048.5) - 2048, with the floor taken as the
  // nearest integer (2^52 added and taken away) less one where that lies above.
  const double v = z + 2048.5;
  const double gerundet = (v + ZWEI_52) - ZWEI_52;
  const double boden = gerundet - (gerundet > v ? 1.0 : 0.0);
  const double ganz = boden - 2048.0;
  const double f = (z - ganz) * 0.69314718055994530942;
  double p = 1.0 / 6227020800.0;
#pragma GCC unroll 16
  for (double d : FAKULTAETEN) p = 1.0 / d + f * p;
  // 2^ganz from the bits: boden + 2^52 holds boden in its low bits.
  const std::uint64_t b = std::bit_cast<std::uint64_t>(boden + ZWEI_52) - 0x4330000000000000ull;
  return static_cast<float>(p * std::bit_cast<double>((b - 2048 + 1023) << 52));
}

[[gnu::always_inline]] inline float log2_eins(float x) { return static_cast<float>(log2_reihe(zerlegen(x))); }

// The loops twice: for every x86-64 processor (two doubles at a time) and for those with AVX2
// (four). AVX2 without FMA: every product and sum is rounded as in the single form.
void potenz_feld_basis(const float* x, float y, float* aus, std::ptrdiff_t n) {
#pragma omp simd
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = potenz_eins(x[k], y);
}
void log2_feld_basis(const float* x, float* aus, std::ptrdiff_t n) {
#pragma omp simd
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = log2_eins(x[k]);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void potenz_feld_avx2(const float* x, float y, float* aus, std::ptrdiff_t n) {
#pragma omp simd
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = potenz_eins(x[k], y);
}
[[gnu::target("avx2")]] void log2_feld_avx2(const float* x, float* aus, std::ptrdiff_t n) {
#pragma omp simd
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = log2_eins(x[k]);
}
#endif

}  // namespace

void potenz_doppelt_feld(const float* x, float y, float* aus, std::ptrdiff_t n) {
#if defined(__x86_64__)
  if (mit_avx2()) return potenz_feld_avx2(x, y, aus, n);
#endif
  potenz_feld_basis(x, y, aus, n);
}

void log2_doppelt_feld(const float* x, float* aus, std::ptrdiff_t n) {
#if defined(__x86_64__)
  if (mit_avx2()) return log2_feld_avx2(x, aus, n);
#endif
  log2_feld_basis(x, aus, n);
}

#if defined(_WIN32)
namespace {

bool normal_positiv(float x) { return std::isnormal(x) && x > 0.0f; }

// The array form for the normal x > 0 and the single form for the rest, a piece at a time
// (which also lets aus be x).
template <class Feld, class Einzeln>
void stueckweise(const float* x, float* aus, std::ptrdiff_t n, Feld feld, Einzeln einzeln) {
  constexpr std::ptrdiff_t STUECK = 256;
  alignas(64) float ein[STUECK];
  for (std::ptrdiff_t a = 0; a < n; a += STUECK) {
    const std::ptrdiff_t m = std::min(STUECK, n - a);
    std::copy(x + a, x + a + m, ein);
    feld(ein, aus + a, m);
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!normal_positiv(ein[k])) aus[a + k] = einzeln(ein[k]);
  }
}

}  // namespace
#endif

void potenzen(const float* x, float y, float* aus, std::ptrdiff_t n) {
#if defined(_WIN32)
  if (std::fabs(y) <= 6.0f) {
    stueckweise(
        x, aus, n, [y](const float* e, float* a, std::ptrdiff_t m) { potenz_doppelt_feld(e, y, a, m); },
        [y](float e) { return potenz(e, y); });
    return;
  }
#endif
#if defined(QUORVEL_POTENZ_FMA) && defined(__GLIBC__)
  if (mit_avx2_fma()) return _potenzen_wie_glibc_fma(x, y, aus, n);
#endif
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = potenz(x[k], y);
}

void logarithmen2(const float* x, float* aus, std::ptrdiff_t n) {
#if defined(_WIN32)
  stueckweise(x, aus, n, log2_doppelt_feld, logarithmus2);
#else
  for (std::ptrdiff_t k = 0; k < n; ++k) aus[k] = logarithmus2(x[k]);
#endif
}

}  // namespace quorvel
