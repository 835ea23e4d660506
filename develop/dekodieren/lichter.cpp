#include "develop/dekodieren/lichter.h"

#include "develop/team.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorvel {

namespace {

// LibRaw's bases: for three colours lightness and two colour axes, for four a Hadamard basis,
// and their inverses (up to the factor of the colour count, divided out at the end).
constexpr float HIN[2][4][4] = {{{1, 1, 1}, {1.7320508f, -1.7320508f, 0}, {-1, -1, 2}},
                                {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};
constexpr float ZURUECK[2][4][4] = {{{1, 0.8660254f, -0.5f}, {1, -0.8660254f, -0.5f}, {1, 0, 1}},
                                    {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}}};

// A float into a 16-bit sample as LibRaw's build does it on x86-64: cut to a 32-bit int, its low
// 16 bits kept. The processor gives 0x80000000 for what no int holds, NaN among them (a pixel
// whose samples are all the same and above the clip level: no colour in either form, 0 / 0).
std::uint16_t wie_libraw(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
}

// One pixel, in LibRaw's order of products and sums.
void mischen(std::uint16_t* p, int farben, int clip) {
  const auto& hin = HIN[farben - 3];
  const auto& zurueck = ZURUECK[farben - 3];
  float cam[2][4], lab[2][4], summe[2];
  for (int c = 0; c < farben; ++c) {
    cam[0][c] = p[c];
    cam[1][c] = cam[0][c] < static_cast<float>(clip) ? cam[0][c] : static_cast<float>(clip);
  }
  for (int i = 0; i < 2; ++i) {
    for (int c = 0; c < farben; ++c) {
      lab[i][c] = 0;
      for (int j = 0; j < farben; ++j) lab[i][c] += hin[c][j] * cam[i][j];
    }
    summe[i] = 0;
    for (int c = 1; c < farben; ++c) summe[i] += lab[i][c] * lab[i][c];
  }
  const float verhaeltnis = std::sqrt(summe[1] / summe[0]);
  for (int c = 1; c < farben; ++c) lab[0][c] *= verhaeltnis;
  for (int c = 0; c < farben; ++c) {
    float v = 0;
    for (int j = 0; j < farben; ++j) v += zurueck[c][j] * lab[0][j];
    p[c] = wie_libraw(v / static_cast<float>(farben));
  }
}

}  // namespace

int lichter_grenze(int farben, const float pre_mul[4]) {
  int clip = INT_MAX;
  for (int c = 0; c < farben; ++c) {
    const int i = static_cast<int>(65535 * pre_mul[c]);
    if (clip > i) clip = i;
  }
  return clip;
}

void licht_mischen(std::uint16_t* p, int farben, int grenze) {
  bool hoch = false;
  for (int c = 0; c < farben; ++c) hoch |= p[c] > grenze;
  if (hoch) mischen(p, farben, grenze);
}

void lichter_mischen(std::uint16_t (*bild)[4], std::size_t pixel, int farben, const float pre_mul[4]) {
  if (farben != 3 && farben != 4) return;
  const int clip = lichter_grenze(farben, pre_mul);
  const auto n = static_cast<std::ptrdiff_t>(pixel);
  // In blocks, so that a thread's pixels lie together: most have nothing above the clip level,
  // and the pass is one read of the image.
  constexpr std::ptrdiff_t BLOCK = 1 << 14;
  const int bloecke = static_cast<int>(std::min<std::ptrdiff_t>((n + BLOCK - 1) / BLOCK, INT_MAX));
#pragma omp parallel for schedule(static) num_threads(openmp_team(bloecke))
  for (std::ptrdiff_t a = 0; a < n; a += BLOCK) {
    const std::ptrdiff_t e = a + BLOCK < n ? a + BLOCK : n;
    for (std::ptrdiff_t i = a; i < e; ++i) {
      std::uint16_t* p = bild[i];
      bool hoch = false;
      for (int c = 0; c < farben; ++c) hoch |= p[c] > clip;
      if (hoch) mischen(p, farben, clip);
    }
  }
}

}  // namespace quorvel
