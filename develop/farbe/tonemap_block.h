#pragma once
// The tone mapping's arithmetic for a block of pixels, included by two translation units: the
// one for every x86-64 processor and one built for AVX2, which takes twice the pixels a step.
// Both do the same products, sums and quotients in the same order (no fused multiply-add), so
// they give the same samples; the program takes the second where the processor has AVX2.

#include "develop/farbe/farbe.h"

#include <cstddef>

namespace quorvel {

// block_abbilden() of the AVX2 build.
void _tonemap_block_avx2(float* pb, std::ptrdiff_t m, float gain, float w2, float s);

namespace tonemap_block {
namespace {

// The standard library's clamp, as std::clamp computes it: a template of the standard
// library instantiated here could stand in for the other build's at link time.
inline float begrenzt(float v, float unten, float oben) { return v < unten ? unten : oben < v ? oben : v; }

// Block by block, so that the curve and the scaling run several pixels at a time and only the
// lift's pow goes one by one; every value is computed as it would be alone.
constexpr std::ptrdiff_t BLOCK = 256;

inline void block_abbilden(float* pb, std::ptrdiff_t m, float gain, float w2, float s) {
  alignas(64) float yb[BLOCK], yt[BLOCK], blend[BLOCK], yo[BLOCK];
  for (std::ptrdiff_t k = 0; k < m; ++k) yb[k] = luminanz(pb[3 * k], pb[3 * k + 1], pb[3 * k + 2]);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const float yv = yb[k] * gain;
    yt[k] = yv * (1.0f + yv / w2) / (1.0f + yv);
    blend[k] = begrenzt(1.0f - yt[k] / 0.18f, 0.0f, 1.0f) * 0.5f;
    yo[k] = yt[k];
  }
  // Above middle grey blend is 0 and the lift drops out exactly, so its pow is skipped there:
  // the pixels below are gathered, their powers taken in one go, and the lift applied.
  alignas(64) float basis[BLOCK], lift[BLOCK];
  alignas(64) std::ptrdiff_t wo[BLOCK];
  std::ptrdiff_t dunkel = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    if (blend[k] > 0.0f) {
      wo[dunkel] = k;
      basis[dunkel++] = begrenzt(yt[k], 1e-6f, 1.0f);
    }
  }
  if (dunkel > 0) potenzen(basis, 0.85f, lift, dunkel);
  for (std::ptrdiff_t j = 0; j < dunkel; ++j) {
    const std::ptrdiff_t k = wo[j];
    yo[k] = yt[k] * (1.0f - blend[k]) + lift[j] * blend[k];
  }
  float* ratio = yt;  // yt is not needed any more
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const float yv = yb[k] * gain;
    const float yz = yv * (1.0f - s) + yo[k] * s;
    ratio[k] = (yz + 1e-7f) / (yv + 1e-7f);
  }
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    float* p = pb + 3 * k;
    p[0] = begrenzt(p[0] * gain * ratio[k], 0.0f, 1.0f);
    p[1] = begrenzt(p[1] * gain * ratio[k], 0.0f, 1.0f);
    p[2] = begrenzt(p[2] * gain * ratio[k], 0.0f, 1.0f);
  }
}

}  // namespace
}  // namespace tonemap_block
}  // namespace quorvel
