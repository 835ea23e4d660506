#include "develop/farbe/tonemap.h"

#include "develop/farbe/farbe.h"
#include "develop/farbe/perzentil.h"
#include "develop/farbe/tonemap_block.h"
#include "develop/prozessor.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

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
  // In the AVX2 build where the processor has AVX2.
  void (*abbilden)(float*, std::ptrdiff_t, float, float, float) = tonemap_block::block_abbilden;
#if defined(QUORVEL_AVX2_TONEMAP)
  if (mit_avx2()) abbilden = _tonemap_block_avx2;
#endif
#pragma omp parallel for schedule(dynamic, 32)
  for (std::ptrdiff_t a = 0; a < n; a += tonemap_block::BLOCK)
    abbilden(px + 3 * a, std::min(tonemap_block::BLOCK, n - a), gain, w2, s);
  return lin;
}

}  // namespace quorvel
