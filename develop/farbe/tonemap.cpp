#include "develop/farbe/tonemap.h"

#include "develop/farbe/farbe.h"
#include "develop/farbe/perzentil.h"
#include "develop/farbe/tonemap_block.h"
#include "develop/prozessor.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The tone mapping for the n pixels whose luminance (their samples below 0 counted as 0)
// lum(i) gives.
template <class Luminanz>
Tonabbildung abbildung_fuer(std::ptrdiff_t n, const Luminanz& lum, double staerke) {
  Tonabbildung t;
  t.s = static_cast<float>(std::clamp(staerke, 0.0, 1.0));
  if (n == 0) return t;

  // The luminance is worked out where it is needed rather than kept: an image of it would be a
  // third of the picture's size in fresh memory, dearer to come by than the arithmetic (on
  // Windows most of all).
  // Exposure anchor: the median of the lit pixels goes to middle grey. The white point, the
  // 99.9th percentile of all pixels after the gain, is found in the same two passes when needed.
  const PerzentilFrage fragen[] = {{50.0, true}, {99.9, false}};
  const auto antworten = perzentile(n, lum, 1e-6f, std::span(fragen, t.s > 0.0f ? 2 : 1));
  const double med = antworten[0] ? antworten[0]->wert() : 0.18;
  t.gain = static_cast<float>(std::clamp(0.18 / std::max(med, 1e-6), 0.0625, 16.0));
  if (t.s > 0.0f) {
    const auto w = static_cast<float>(std::max(1.0, antworten[1]->wert(t.gain)));
    t.w2 = w * w;
  }
  return t;
}

}  // namespace

Tonabbildung tonabbildung(const LinearBild& lin, double staerke) {
  const float* px = lin.daten.data();
  // Samples below 0 count as 0, as the mapping clips them.
  return abbildung_fuer(
      static_cast<std::ptrdiff_t>(pixelzahl(lin)),
      [px](std::ptrdiff_t i) {
        return luminanz(std::max(px[3 * i], 0.0f), std::max(px[3 * i + 1], 0.0f), std::max(px[3 * i + 2], 0.0f));
      },
      staerke);
}

Tonabbildung tonabbildung(const Codebild& bild, double staerke) {
  // Taken in the decoder's order: the percentiles are those of the set of pixels, in any order.
  // No code stands for a float below 0.
  const float* t = bild.tafel.data();
  const std::uint16_t* c = bild.codes.get();
  return abbildung_fuer(
      static_cast<std::ptrdiff_t>(bild.punkte()),
      [t, c](std::ptrdiff_t i) { return luminanz(t[c[4 * i]], t[c[4 * i + 1]], t[c[4 * i + 2]]); }, staerke);
}

void Tonabbildung::abbilden(float* px, std::ptrdiff_t n) const noexcept {
  for (std::ptrdiff_t i = 0; i < 3 * n; ++i) px[i] = std::max(px[i], 0.0f);
  if (s <= 0.0f) {
    for (std::ptrdiff_t i = 0; i < 3 * n; ++i) px[i] = std::clamp(px[i] * gain, 0.0f, 1.0f);
    return;
  }
  // In the AVX2 build where the processor has AVX2.
  void (*block)(float*, std::ptrdiff_t, float, float, float) = tonemap_block::block_abbilden;
#if defined(QUORVEL_AVX2_TONEMAP)
  if (mit_avx2()) block = _tonemap_block_avx2;
#endif
  for (std::ptrdiff_t a = 0; a < n; a += tonemap_block::BLOCK)
    block(px + 3 * a, std::min(tonemap_block::BLOCK, n - a), gain, w2, s);
}

LinearBild tonemap_brillant(LinearBild lin, double staerke) {
  const Tonabbildung t = tonabbildung(lin, staerke);
  float* px = lin.daten.data();
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(pixelzahl(lin));
  // Dealt out a few blocks at a time: the lift's pow falls on the shadows, which lie together in
  // a picture (the lower half, as a rule), and halves of the picture would leave threads idle.
#pragma omp parallel for schedule(dynamic, 32)
  for (std::ptrdiff_t a = 0; a < n; a += tonemap_block::BLOCK) t.abbilden(px + 3 * a, std::min(tonemap_block::BLOCK, n - a));
  return lin;
}

}  // namespace quorvel
