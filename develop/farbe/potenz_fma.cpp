// x^y four at a time, the very values of the GNU C library's powf where the processor has AVX2
// and FMA: glibc then answers powf with its build for these (glibc 2.28 on, from Arm's
// optimized-routines, MIT licence), whose steps are redone here in the same order, each
// multiply-add fused where that build fuses it. The tables are that build's own: 2^(i/32) with
// the index's exponent taken off, and per sixteenth of the octave around 1 a centre's
// reciprocal and its log2. Built for AVX2 and FMA with no contraction of our own: every fused
// step is written as one.

#include "develop/farbe/farbe.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace quorvel {

namespace {

struct Log2Eintrag {
  double invc, logc;
};
alignas(64) constexpr Log2Eintrag LOG2_TAFEL[16] = {
    {0x1.661ec79f8f3bep+0, -0x1.efec65b963019p-2}, {0x1.571ed4aaf883dp+0, -0x1.b0b6832d4fca4p-2},
    {0x1.49539f0f010b0p+0, -0x1.7418b0a1fb77bp-2}, {0x1.3c995b0b80385p+0, -0x1.39de91a6dcf7bp-2},
    {0x1.30d190c8864a5p+0, -0x1.01d9bf3f2b631p-2}, {0x1.25e227b0b8ea0p+0, -0x1.97c1d1b3b7af0p-3},
    {0x1.1bb4a4a1a343fp+0, -0x1.2f9e393af3c9fp-3}, {0x1.12358f08ae5bap+0, -0x1.960cbbf788d5cp-4},
    {0x1.0953f419900a7p+0, -0x1.a6f9db6475fcep-5}, {0x1p+0, 0x0p+0},
    {0x1.e608cfd9a47acp-1, 0x1.338ca9f24f53dp-4},  {0x1.ca4b31f026aa0p-1, 0x1.476a9543891bap-3},
    {0x1.b2036576afce6p-1, 0x1.e840b4ac4e4d2p-3},  {0x1.9c2d163a1aa2dp-1, 0x1.40645f0c6651cp-2},
    {0x1.886e6037841edp-1, 0x1.88e9c2c1b9ff8p-2},  {0x1.767dcf5534862p-1, 0x1.ce0a44eb17bccp-2}};
constexpr double LOG2_POLY[5] = {0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                                 -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp+0};

alignas(64) constexpr std::uint64_t EXP2_TAFEL[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double EXP2_SCHIEBEN = 0x1.8p+47;  // rounds to a 32nd when added
constexpr double EXP2_POLY[3] = {0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};

// The four powers, and which of them took the common way: x normal and positive, y finite and
// not zero, |y log2 x| below 126. powf takes other ways for the rest.
__m128 vier(__m128 xf, __m256d y, __m128i& gewoehnlich) {
  const __m128i ix = _mm_castps_si128(xf);
  // log2 x = k + log2 c + log2(z/c), with x = 2^k z and c the centre of z's sixteenth.
  const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
  const __m128i i = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
  const __m128i top = _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u)));
  const __m128i iz = _mm_sub_epi32(ix, top);
  const __m256d k = _mm256_cvtepi32_pd(_mm_srai_epi32(top, 23));
  const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
  // The table's entries loaded one by one: the processor's gathers are slower here.
  alignas(16) std::int32_t wo[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(wo), i);
  const __m256d invc = _mm256_setr_pd(LOG2_TAFEL[wo[0]].invc, LOG2_TAFEL[wo[1]].invc, LOG2_TAFEL[wo[2]].invc,
                                      LOG2_TAFEL[wo[3]].invc);
  const __m256d logc = _mm256_setr_pd(LOG2_TAFEL[wo[0]].logc, LOG2_TAFEL[wo[1]].logc, LOG2_TAFEL[wo[2]].logc,
                                      LOG2_TAFEL[wo[3]].logc);
  const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
  const __m256d y0 = _mm256_add_pd(k, logc);
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d a = _mm256_fmadd_pd(r, _mm256_set1_pd(LOG2_POLY[0]), _mm256_set1_pd(LOG2_POLY[1]));
  const __m256d p = _mm256_fmadd_pd(r, _mm256_set1_pd(LOG2_POLY[2]), _mm256_set1_pd(LOG2_POLY[3]));
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  __m256d q = _mm256_fmadd_pd(r, _mm256_set1_pd(LOG2_POLY[4]), y0);
  q = _mm256_fmadd_pd(r2, p, q);
  const __m256d logx = _mm256_fmadd_pd(a, r4, q);
  const __m256d ylogx = _mm256_mul_pd(y, logx);

  // 2^ylogx = 2^(m/32) 2^rest, with m rounded to the nearest and |rest| <= 1/64.
  const __m256d mit = _mm256_add_pd(ylogx, _mm256_set1_pd(EXP2_SCHIEBEN));
  const __m256i ki = _mm256_castpd_si256(mit);
  const __m256d kd = _mm256_sub_pd(mit, _mm256_set1_pd(EXP2_SCHIEBEN));
  const __m256d rest = _mm256_sub_pd(ylogx, kd);
  alignas(32) std::int64_t m[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(m), _mm256_and_si256(ki, _mm256_set1_epi64x(31)));
  const __m256i t0 = _mm256_setr_epi64x(static_cast<long long>(EXP2_TAFEL[m[0]]), static_cast<long long>(EXP2_TAFEL[m[1]]),
                                        static_cast<long long>(EXP2_TAFEL[m[2]]), static_cast<long long>(EXP2_TAFEL[m[3]]));
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(t0, _mm256_slli_epi64(ki, 47)));
  const __m256d zz = _mm256_fmadd_pd(rest, _mm256_set1_pd(EXP2_POLY[0]), _mm256_set1_pd(EXP2_POLY[1]));
  const __m256d rr = _mm256_mul_pd(rest, rest);
  __m256d e = _mm256_fmadd_pd(rest, _mm256_set1_pd(EXP2_POLY[2]), _mm256_set1_pd(1.0));
  e = _mm256_fmadd_pd(zz, rr, e);
  e = _mm256_mul_pd(e, s);

  // x - 2^-126 as unsigned at most 0x7effffff: normal and positive. |ylogx| below 126: the
  // bits from 47 on, sign left out, below those of 126.
  const __m128i x_normal = _mm_cmpeq_epi32(
      _mm_max_epu32(_mm_sub_epi32(ix, _mm_set1_epi32(0x00800000)), _mm_set1_epi32(0x7effffff)),
      _mm_set1_epi32(0x7effffff));
  const __m256i oben = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(ylogx), 47), _mm256_set1_epi64x(0xffff));
  const __m256i klein = _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x80bf), oben);
  // The four 64-bit answers narrowed to 32-bit lanes.
  const __m256i klein32 = _mm256_permutevar8x32_epi32(klein, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  gewoehnlich = _mm_and_si128(x_normal, _mm256_castsi256_si128(klein32));
  return _mm256_cvtpd_ps(e);
}

}  // namespace

void _potenzen_wie_glibc_fma(const float* x, float y, float* aus, std::ptrdiff_t n) {
  // y itself: finite and not zero (powf's test: 2|y| - 1 as unsigned below that of infinity).
  const std::uint32_t iy = std::bit_cast<std::uint32_t>(y);
  const bool y_gewoehnlich = 2u * iy - 1u < 2u * 0x7f800000u - 1u;
  const __m256d yd = _mm256_set1_pd(static_cast<double>(y));
  std::ptrdiff_t k = 0;
  if (y_gewoehnlich) {
    for (; k + 4 <= n; k += 4) {
      const __m128 xf = _mm_loadu_ps(x + k);
      __m128i gewoehnlich;
      const __m128 p = vier(xf, yd, gewoehnlich);
      const int maske = _mm_movemask_ps(_mm_castsi128_ps(gewoehnlich));
      if (maske == 0xf) {
        _mm_storeu_ps(aus + k, p);
        continue;
      }
      // The rest one by one, from the x taken (aus may be x).
      alignas(16) float v[4], e[4];
      _mm_store_ps(v, p);
      _mm_store_ps(e, xf);
      for (int j = 0; j < 4; ++j) aus[k + j] = (maske >> j & 1) ? v[j] : std::pow(e[j], y);
    }
  }
  for (; k < n; ++k) aus[k] = std::pow(x[k], y);
}

}  // namespace quorvel
