#pragma once
// Exposure anchor and highlight roll-off.

#include "develop/bilder.h"

namespace quorvel {

// Anchors the median luminance at middle grey (gain clamped to 1/16…16); with staerke > 0 also
// rolls the highlights off (extended Reinhard with white point at the 99.9th percentile) and
// lifts deep shadows, mixed in by staerke (clamped to 0…1). Colour-preserving: each pixel's
// samples are scaled by one ratio. Result samples in 0…1. Works in place on lin.
LinearBild tonemap_brillant(LinearBild lin, double staerke = 1.0);

}  // namespace quorvel
