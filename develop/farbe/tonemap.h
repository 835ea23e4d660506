#pragma once
// Exposure anchor and highlight roll-off.

#include "develop/bilder.h"

#include <cstddef>

namespace quorvel {

// The tone mapping worked out for one picture (its exposure anchor and white point): what
// tonemap_brillant does to each pixel, for the pixels of that picture or of a copy of it.
struct Tonabbildung {
  float gain = 1.0f, w2 = 1.0f, s = 0.0f;
  // n pixels (three samples each) in place; never throws.
  void abbilden(float* pixel, std::ptrdiff_t n) const noexcept;
};

// The tone mapping that tonemap_brillant(lin, staerke) applies; lin stays as it is.
Tonabbildung tonabbildung(const LinearBild& lin, double staerke = 1.0);
// The same for a picture kept as codes: the tone mapping of its floats.
Tonabbildung tonabbildung(const Codebild& bild, double staerke = 1.0);

// Anchors the median luminance at middle grey (gain clamped to 1/16…16); with staerke > 0 also
// rolls the highlights off (extended Reinhard with white point at the 99.9th percentile) and
// lifts deep shadows, mixed in by staerke (clamped to 0…1). Colour-preserving: each pixel's
// samples are scaled by one ratio. Result samples in 0…1. Works in place on lin.
LinearBild tonemap_brillant(LinearBild lin, double staerke = 1.0);

}  // namespace quorvel
