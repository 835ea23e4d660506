#pragma once
// Output sharpening on lightness only.

#include "develop/bilder.h"

namespace quorvel {

// Unsharp mask on the L* channel (Gaussian blur with sigma pixels; L' = L·(1+staerke) −
// blur·staerke, clamped to 0…100), computed in float so that a* and b* and thus the colours stay
// as they were. staerke ≤ 0 hands the input back unchanged.
Srgb8Bild ausgabe_schaerfen(Srgb8Bild srgb8, double staerke = 0.3, double sigma = 0.8);

// The first L*a*b* conversion of a process builds OpenCV's tables, a tenth of a second on one
// core. Called while a raw file is being decoded, this builds them on a thread of their own in
// the decoder's single-threaded time; the sharpening waits for them. Returns at once.
void schaerfen_vorbereiten() noexcept;

}  // namespace quorvel
