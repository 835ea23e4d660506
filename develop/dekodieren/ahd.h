#pragma once
// LibRaw's AHD demosaicing (adaptive homogeneity-directed, after Hirakawa and Parks), to the
// same samples, but written for today's processors: row by row through a few rows of working
// memory that stay in the cache, the arithmetic on whole rows at a time (with AVX2 where the
// processor has it), the rows shared out over the cores. LibRaw's own works through 6.8 MB
// tiles one pixel at a time and takes about two fifths of a 24 MP decode's CPU time.

#include <cstdint>

namespace quorvel {

// Whether LibRaw's filter pattern (after its pre-interpolation, which folds the second green
// into the first) is a 2×2 Bayer pattern: green in a checkerboard, red in the other places of
// one row and blue in those of the next. AHD as written here assumes it, as LibRaw's does.
bool ahd_bayer(unsigned filters);

// The tables of the comparison in Lab: the cube-root curve (0x10000 entries) and the camera →
// XYZ matrix, from the picture's camera → sRGB matrix. Made with LibRaw 0.20's arithmetic
// (cielab()): later releases compute them in float, which changes the last bit of some
// entries and with it the direction chosen at a few pixels, by up to a fifth of the range.
struct AhdTafeln {
  const float* cbrt = nullptr;
  float xyz_cam[3][4] = {};
};
AhdTafeln ahd_tafeln(const float (*rgb_cam)[4], int farben);

// Interpolates the interior of a Bayer image in LibRaw's four-sample layout, as LibRaw's
// ahd_interpolate does after its border_interpolate(5): every pixel at least five from the
// edge gets the two colours it lacks; each pixel's own colour and the fourth sample stay. cbrt
// and xyz_cam are the tables for the colour space it compares in (ahd_tafeln()). Runs on the
// calling thread's OpenMP team.
void ahd_interpolieren(std::uint16_t (*bild)[4], int breite, int hoehe, unsigned filters, const float* cbrt,
                       const float (*xyz_cam)[4]);

// The same by the rows' build for every x86-64 processor (avx2 false) or by the one for AVX2
// where the processor has it (true: what ahd_interpolieren does), and whether it has it; for the
// tests, which compare both.
void _ahd_interpolieren_mit(bool avx2, std::uint16_t (*bild)[4], int breite, int hoehe, unsigned filters,
                            const float* cbrt, const float (*xyz_cam)[4]);
bool _ahd_avx2_da();

}  // namespace quorvel
