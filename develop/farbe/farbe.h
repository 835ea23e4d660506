#pragma once
// Colour helpers: Rec. 709 luminance and the sRGB transfer curve, all in 32-bit float.

#include "develop/bilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvel {

// Y = 0.2126 R + 0.7152 G + 0.0722 B of linear values.
inline float luminanz(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Luminance of every pixel of lin.
Kanalbild luminanz(const LinearBild& lin);

// log2 of a normal x > 0 in double precision, by the atanh series of the mantissa: a few
// multiplications, no C library.
inline double log2_doppelt(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
  double m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);  // the mantissa, in [1, 2)
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++e;
  }
  const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
  double reihe = 1.0 / 23;
  for (int k = 21; k >= 1; k -= 2) reihe = 1.0 / k + s2 * reihe;
  return e + 2.0 * s * reihe * 1.4426950408889634074;
}

// x^y for normal x > 0, evaluated in double precision (log2 as above, 2^f by its Taylor
// series) and rounded once: within one float ulp of the exact value, without the C library.
inline float potenz_doppelt(float x, float y) {
  const double z = static_cast<double>(y) * log2_doppelt(x);
  if (!(std::fabs(z) < 1000.0)) return std::pow(x, y);  // beyond what 2^z can hold here
  const double ganz = static_cast<double>(static_cast<long long>(z + 2048.5) - 2048);  // round
  const double f = (z - ganz) * 0.69314718055994530942;
  constexpr double FAKULTAETEN[] = {479001600.0, 39916800.0, 3628800.0, 362880.0, 40320.0, 5040.0, 720.0,
                                    120.0,       24.0,       6.0,       2.0,      1.0,     1.0};
  double p = 1.0 / 6227020800.0;
  for (double d : FAKULTAETEN) p = 1.0 / d + f * p;
  const auto zwei_hoch = std::bit_cast<double>(static_cast<std::uint64_t>(static_cast<long long>(ganz) + 1023) << 52);
  return static_cast<float>(p * zwei_hoch);
}

// MinGW's powf and log2f are five to ten times slower than glibc's: Windows takes the two
// above for normal arguments, elsewhere the C library answers.
inline float potenz(float x, float y) {
#if defined(_WIN32)
  if (std::isnormal(x) && x > 0.0f) return potenz_doppelt(x, y);
#endif
  return std::pow(x, y);
}

inline float logarithmus2(float x) {
#if defined(_WIN32)
  if (std::isnormal(x) && x > 0.0f) return static_cast<float>(log2_doppelt(x));
#endif
  return std::log2(x);
}

// potenz and logarithmus2 for arrays: aus[k] = x[k]^y, or log2 x[k], for k < n, the same values
// as one by one (aus may be x). On Windows the double-precision forms above run two values at a
// time, through the functions below.
void potenzen(const float* x, float y, float* aus, std::ptrdiff_t n);
// potenzen() where the processor has AVX2 and FMA and the GNU C library answers powf: the same
// values as its powf, four at a time.
void _potenzen_wie_glibc_fma(const float* x, float y, float* aus, std::ptrdiff_t n);
void logarithmen2(const float* x, float* aus, std::ptrdiff_t n);

// potenz_doppelt and log2_doppelt (rounded to float) for arrays of normal x > 0 (with
// |y| <= 6 for the power), bit for bit the same values: written without branches and without
// 64-bit integer conversions, so that the compiler computes several at a time. Other
// arguments go to potenz and logarithmus2 (the callers above see to that).
void potenz_doppelt_feld(const float* x, float y, float* aus, std::ptrdiff_t n);
void log2_doppelt_feld(const float* x, float* aus, std::ptrdiff_t n);

// sRGB-encoded value (clipped to 0…1) → linear light.
inline float srgb_zu_linear(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Linear light (clipped to 0…1) → sRGB-encoded value.
inline float linear_zu_srgb(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x <= 0.0031308f ? 12.92f * x
                         : 1.055f * std::pow(x, static_cast<float>(0.4166666666666667)) - 0.055f;
}

// One linear sample → its 8-bit sRGB code: linear_zu_srgb(x) × 255 + 0.5, truncated.
inline std::uint8_t linear_zu_srgb8(float x) {
  return static_cast<std::uint8_t>(linear_zu_srgb(x) * 255.0f + 0.5f);
}

// The 8-bit encoding of a linear image (samples outside 0…1 are clipped).
Srgb8Bild srgb8_kodieren(const LinearBild& lin);
// The same for n samples at s, into d.
void srgb8_kodieren(const float* s, std::uint8_t* d, std::ptrdiff_t n);

// The linear light of every 8-bit sRGB code: srgb_zu_linear(code / 255).
const std::array<float, 256>& srgb8_linear_tabelle();

// An 8-bit sRGB image decoded back to linear light through srgb8_linear_tabelle().
LinearBild srgb8_dekodieren(const Srgb8Bild& bild);

}  // namespace quorvel
