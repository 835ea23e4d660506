#pragma once
// Output size and area scaling in linear light.

#include "develop/bilder.h"
#include "develop/einstellungen.h"

#include <utility>

namespace quorvel {

// The 4K canvas: width, height.
inline constexpr std::pair<int, int> ZIEL_4K{3840, 2160};

// Output (width, height), each at least 1: "tv" fits inside 3840 × 2160, "kante" makes the long
// edge 3840, "original" keeps the size; never larger than the input. Rounds to nearest, ties
// to even.
std::pair<int, int> zielgroesse(int breite, int hoehe, GroessenModus modus = GroessenModus::tv);

// lin resampled to ziel_b × ziel_h by area averaging; lin itself when it already has that size.
LinearBild linear_skalieren(LinearBild lin, int ziel_b, int ziel_h);

// A resampled copy of lin at ziel_b × ziel_h (a plain copy when it already has that size); lin
// stays as it is.
LinearBild linear_skalieren_von(const LinearBild& lin, int ziel_b, int ziel_h);

// The same as linear_skalieren for a single-channel image.
Kanalbild kanal_skalieren(Kanalbild bild, int ziel_b, int ziel_h);

}  // namespace quorvel
