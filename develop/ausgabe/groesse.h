#pragma once
// Output size and area scaling in linear light.

#include "develop/bilder.h"
#include "develop/einstellungen.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace quorvel {

// The 4K canvas: width, height.
inline constexpr std::pair<int, int> ZIEL_4K{3840, 2160};

// Output (width, height), each at least 1: "tv" fits inside 3840 × 2160, "kante" makes the long
// edge 3840, "original" keeps the size; never larger than the input. Rounds to nearest, ties
// to even.
std::pair<int, int> zielgroesse(int breite, int hoehe, GroessenModus modus = GroessenModus::tv);

// What is done to each row of a picture before it is resampled: its n pixels, in place (on a
// copy of the row where the picture is resampled). The same for any part of a row; never
// throws.
using Zeilenwandel = std::function<void(float* pixel, std::ptrdiff_t n)>;

// lin resampled to ziel_b × ziel_h by area averaging, the same floats as OpenCV's INTER_AREA;
// lin itself when it already has that size. With wandel, the resampling is of the picture
// that wandel makes of lin, row by row as each is needed (lin itself then, at the same size).
LinearBild linear_skalieren(LinearBild lin, int ziel_b, int ziel_h, const Zeilenwandel& wandel = {});

// Where a picture is resampled into something other than its floats: destination row y, its
// n pixels' samples (three for each pixel). Called once for every row, from several threads at
// once; never throws.
using Zeilenziel = std::function<void(int y, const float* pixel, std::ptrdiff_t n)>;

// lin resampled as linear_skalieren(lin, ziel_b, ziel_h, wandel) resamples it, each row of the
// result given to senke instead of kept in a picture.
void linear_skalieren_nach(LinearBild lin, int ziel_b, int ziel_h, const Zeilenwandel& wandel, const Zeilenziel& senke);

// A resampled copy of lin at ziel_b × ziel_h (a plain copy when it already has that size); lin
// stays as it is.
LinearBild linear_skalieren_von(const LinearBild& lin, int ziel_b, int ziel_h);

// The same for a picture kept as codes, whose rows are read as floats where they are needed;
// where OpenCV would resample it, or it keeps its size, from its floats written out.
void linear_skalieren_nach(Codebild bild, int ziel_b, int ziel_h, const Zeilenwandel& wandel, const Zeilenziel& senke);
LinearBild linear_skalieren_von(const Codebild& bild, int ziel_b, int ziel_h);
// A picture kept as codes written out as its floats.
LinearBild als_linear(const Codebild& bild);

// The same as linear_skalieren for a single-channel image.
Kanalbild kanal_skalieren(Kanalbild bild, int ziel_b, int ziel_h);

}  // namespace quorvel
