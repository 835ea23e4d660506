#include "develop/farbe/tonemap.h"

#include "develop/farbe/farbe.h"
#include "develop/farbe/perzentil.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Block by block, so that the curve and the scaling run four pixels at a time and only the
// lift's pow goes one by one; every value is computed as it would be alone.
constexpr std::ptrdiff_t BLOCK = 256;

void block_abbilden(float* pb, std::ptrdiff_t m, float gain, float w2, float s) {
  alignas(64) float yb[BLOCK], yt[BLOCK], blend[BLOCK], yo[BLOCK];
  for (std::ptrdiff_t k = 0; k < m; ++k) yb[k] = luminanz(pb[3 * k], pb[3 * k + 1], pb[3 * k + 2]);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const float yv = yb[k] * gain;
    yt[k] = yv * (1.0f + yv / w2) / (1.0f + yv);
    blend[k] = std::clamp(1.0f - yt[k] / 0.18f, 0.0f, 1.0f) * 0.5f;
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
      basis[dunkel++] = std::clamp(yt[k], 1e-6f, 1.0f);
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
    p[0] = std::clamp(p[0] * gain * ratio[k], 0.0f, 1.0f);
    p[1] = std::clamp(p[1] * gain * ratio[k], 0.0f, 1.0f);
    p[2] = std::clamp(p[2] * gain * ratio[k], 0.0f, 1.0f);
  }
}

}  // namespace

LinearBild tonemap_brillant(LinearBild lin, double staerke) {
  float* px = lin.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(lin));
  if (n == 0) return lin;

  // Clip below at 0. The luminance is worked out where it is needed rather than kept: an image
  // of it would be a third of the picture's size in fresh memory, dearer to come by than the
  // arithmetic (on Windows most of all).
#pragma omp parallel for simd schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    float* p = px + 3 * i;
    p[0] = std::max(p[0], 0.0f);
    p[1] = std::max(p[1], 0.0f);
    p[2] = std::max(p[2], 0.0f);
  }
  const float s = static_cast<float>(std::clamp(staerke, 0.0, 1.0));

  // Exposure anchor: the median of the lit pixels goes to middle grey. The white point, the
  // 99.9th percentile of all pixels after the gain, is found in the same two passes when needed.
  const PerzentilFrage fragen[] = {{50.0, true}, {99.9, false}};
  const auto antworten = perzentile(
      n, [px](std::ptrdiff_t i) { return luminanz(px[3 * i], px[3 * i + 1], px[3 * i + 2]); }, 1e-6f,
      std::span(fragen, s > 0.0f ? 2 : 1));
  const double med = antworten[0] ? antworten[0]->wert() : 0.18;
  const auto gain = static_cast<float>(std::clamp(0.18 / std::max(med, 1e-6), 0.0625, 16.0));

  if (s <= 0.0f) {
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(lin.daten.size());
#pragma omp parallel for simd schedule(static)
    for (std::ptrdiff_t i = 0; i < m; ++i) px[i] = std::clamp(px[i] * gain, 0.0f, 1.0f);
    return lin;
  }

  const auto w = static_cast<float>(std::max(1.0, antworten[1]->wert(gain)));
  const float w2 = w * w;

  // Dealt out a few blocks at a time: the lift's pow falls on the shadows, which lie together in
  // a picture (the lower half, as a rule), and halves of the picture would leave threads idle.
#pragma omp parallel for schedule(dynamic, 32)
  for (std::ptrdiff_t a = 0; a < n; a += BLOCK)
    block_abbilden(px + 3 * a, std::min(BLOCK, n - a), gain, w2, s);
  return lin;
}

}  // namespace quorvel
