#pragma once
// The colour step's pixels several at a time, included by two translation units: the one for
// every x86-64 processor (SSE2, two pixels a step) and one built for AVX2 (four). Both take the
// same products and sums in the same order as one pixel at a time (no fused multiply-add); the
// clip to 16 bits is taken in float, then by the pack (with both sides moved down by 32768, as
// SSE2 packs signed), which for every sum of 16-bit samples this matrix can make is the cut and
// clip of one pixel at a time. A pair (or group) with a sample above the clip level goes one
// pixel at a time, where it is blended first.

#include "develop/dekodieren/farbschritt.h"

#include <immintrin.h>

#include <cstring>

namespace quorvel {
namespace farbschritt_simd {
namespace {

inline void einzeln(const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t von, std::ptrdiff_t bis) {
  for (std::ptrdiff_t k = von; k < bis; ++k) {
    std::uint16_t w[3];
    f(bild[k], w);
    std::memcpy(bild[k], w, sizeof w);
  }
}

#if defined(__AVX2__)
// Four pixels a step: each 256-bit register holds two pixels' four samples, one in each half,
// and the pack puts the four back in their order.
inline std::ptrdiff_t mehrere(const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) {
  const auto& m = f.m;
  const __m256 s0 = _mm256_setr_ps(m[0][0], m[1][0], m[2][0], 0.0f, m[0][0], m[1][0], m[2][0], 0.0f);
  const __m256 s1 = _mm256_setr_ps(m[0][1], m[1][1], m[2][1], 0.0f, m[0][1], m[1][1], m[2][1], 0.0f);
  const __m256 s2 = _mm256_setr_ps(m[0][2], m[1][2], m[2][2], 0.0f, m[0][2], m[1][2], m[2][2], 0.0f);
  const __m256 null = _mm256_setzero_ps(), hoch = _mm256_set1_ps(65535.0f);
  const __m256i mitte32 = _mm256_set1_epi32(32768), mitte16 = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i drei = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
  const bool pruefen = f.mischen && f.grenze < 65535;
  const __m256i grenze16 = _mm256_set1_epi16(static_cast<short>((pruefen ? f.grenze : 0) ^ 0x8000));
  auto zwei = [&](__m256i q) {
    const __m256 p = _mm256_cvtepi32_ps(q);
    const __m256 rot = _mm256_shuffle_ps(p, p, 0x00), gruen = _mm256_shuffle_ps(p, p, 0x55),
                 blau = _mm256_shuffle_ps(p, p, 0xaa);
    __m256 w = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s0, rot), _mm256_mul_ps(s1, gruen)), _mm256_mul_ps(s2, blau));
    w = _mm256_min_ps(_mm256_max_ps(w, null), hoch);
    return _mm256_sub_epi32(_mm256_cvttps_epi32(w), mitte32);
  };
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    auto* z = reinterpret_cast<__m256i*>(bild[i]);
    const __m256i v = _mm256_loadu_si256(z);
    if (pruefen &&
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi16(_mm256_xor_si256(v, mitte16), grenze16), drei)) != 0) {
      einzeln(f, bild, i, i + 4);
      continue;
    }
    const __m256i null16 = _mm256_setzero_si256();
    const __m256i w = _mm256_xor_si256(
        _mm256_packs_epi32(zwei(_mm256_unpacklo_epi16(v, null16)), zwei(_mm256_unpackhi_epi16(v, null16))), mitte16);
    _mm256_storeu_si256(z, _mm256_or_si256(_mm256_and_si256(w, drei), _mm256_andnot_si256(drei, v)));
  }
  return i;
}
#else
// Two pixels a step, one in each 128-bit register.
inline std::ptrdiff_t mehrere(const Farbschritt& f, std::uint16_t (*bild)[4], std::ptrdiff_t n) {
  const auto& m = f.m;
  const __m128 s0 = _mm_setr_ps(m[0][0], m[1][0], m[2][0], 0.0f), s1 = _mm_setr_ps(m[0][1], m[1][1], m[2][1], 0.0f),
               s2 = _mm_setr_ps(m[0][2], m[1][2], m[2][2], 0.0f);
  const __m128 null = _mm_setzero_ps(), hoch = _mm_set1_ps(65535.0f);
  const __m128i mitte32 = _mm_set1_epi32(32768), mitte16 = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i drei = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  const bool pruefen = f.mischen && f.grenze < 65535;
  const __m128i grenze16 = _mm_set1_epi16(static_cast<short>((pruefen ? f.grenze : 0) ^ 0x8000));
  auto eins = [&](__m128i q) {
    const __m128 p = _mm_cvtepi32_ps(q);
    const __m128 rot = _mm_shuffle_ps(p, p, 0x00), gruen = _mm_shuffle_ps(p, p, 0x55), blau = _mm_shuffle_ps(p, p, 0xaa);
    __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s0, rot), _mm_mul_ps(s1, gruen)), _mm_mul_ps(s2, blau));
    w = _mm_min_ps(_mm_max_ps(w, null), hoch);
    return _mm_sub_epi32(_mm_cvttps_epi32(w), mitte32);
  };
  std::ptrdiff_t i = 0;
  for (; i + 2 <= n; i += 2) {
    auto* z = reinterpret_cast<__m128i*>(bild[i]);
    const __m128i v = _mm_loadu_si128(z);
    if (pruefen && _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(_mm_xor_si128(v, mitte16), grenze16), drei)) != 0) {
      einzeln(f, bild, i, i + 2);
      continue;
    }
    const __m128i null16 = _mm_setzero_si128();
    const __m128i w =
        _mm_xor_si128(_mm_packs_epi32(eins(_mm_unpacklo_epi16(v, null16)), eins(_mm_unpackhi_epi16(v, null16))), mitte16);
    _mm_storeu_si128(z, _mm_or_si128(_mm_and_si128(w, drei), _mm_andnot_si128(drei, v)));
  }
  return i;
}
#endif

}  // namespace
}  // namespace farbschritt_simd
}  // namespace quorvel
