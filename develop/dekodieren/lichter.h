#pragma once
// LibRaw's blending of clipped highlights (its highlight mode 2), to the same samples, with the
// pixels shared out over the cores: LibRaw's own takes one core for a pass over the whole image
// while the others wait.

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Where a pixel of the demosaiced image (LibRaw's four-sample layout, farben of them used, 3 or
// 4) has a sample above the clip level (the least of 65535 × pre_mul, pre_mul being the white
// balance as LibRaw's scaling leaves it: the largest 1), its colour is brought back to what the
// clipped samples would say, its lightness kept. With LibRaw 0.20's arithmetic, whichever
// release is built against (0.22 cuts every product to an int): the pictures do not change with
// the release. Other colour counts are left as they are, as LibRaw leaves them. Runs on the
// calling thread's OpenMP team.
void lichter_mischen(std::uint16_t (*bild)[4], std::size_t pixel, int farben, const float pre_mul[4]);

// The clip level lichter_mischen takes for these colours (3 or 4).
int lichter_grenze(int farben, const float pre_mul[4]);
// One pixel as lichter_mischen treats it, for a caller that reads every pixel anyway: blended
// where a sample of its farben (3 or 4) is above grenze, else left as it is.
void licht_mischen(std::uint16_t* p, int farben, int grenze);

}  // namespace quorvel
