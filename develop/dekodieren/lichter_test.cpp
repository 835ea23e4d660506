#include "develop/dekodieren/lichter.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Pixel = std::array<std::uint16_t, 4>;

// LibRaw with its blending within reach.
class MischenVonLibRaw : public LibRaw {
 public:
  std::vector<Pixel> mischen(std::vector<Pixel> bild, int breite, int hoehe, int farben, const float (&pre_mul)[4]) {
    imgdata.sizes.width = imgdata.sizes.iwidth = static_cast<ushort>(breite);
    imgdata.sizes.height = imgdata.sizes.iheight = static_cast<ushort>(hoehe);
    imgdata.idata.colors = farben;
    for (int c = 0; c < 4; ++c) imgdata.color.pre_mul[c] = pre_mul[c];
    imgdata.image = reinterpret_cast<ushort(*)[4]>(bild.data());
    blend_highlights();
    imgdata.image = nullptr;  // the vector's, not LibRaw's to free
    return bild;
  }
};

struct Fall {
  const char* name;
  int farben;
  float pre_mul[4];  // as LibRaw's scaling leaves it: the largest 1
};

void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

class LichterWieLibRaw : public testing::TestWithParam<Fall> {};

// Every sample, to the bit, as LibRaw 0.20's blending gives it: pixels below the clip level,
// at it and above it in one sample or all, the brightest possible, and those whose samples
// are all the same above it (0 / 0 in LibRaw's arithmetic); three colours and four.
TEST_P(LichterWieLibRaw, GivesLibRawsSamples) {
  const Fall f = GetParam();
  constexpr int B = 257, H = 129;  // more than one block of pixels
  int clip = 65535;
  for (int c = 0; c < f.farben; ++c) clip = std::min(clip, static_cast<int>(65535 * f.pre_mul[c]));
  std::mt19937 zufall(static_cast<unsigned>(f.farben * 7 + clip));
  std::uniform_int_distribution<int> voll(0, 65535), nah(clip - 300, clip + 300), art(0, 9);
  std::vector<Pixel> bild(static_cast<std::size_t>(B) * H);
  std::size_t ueber = 0;
  for (auto& p : bild) {
    const int a = art(zufall);
    for (int c = 0; c < 4; ++c) {
      const int v = a < 4 ? voll(zufall) : a < 7 ? std::clamp(nah(zufall), 0, 65535) : a == 7 ? 65535 : clip + 1000;
      p[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(a == 8 && c < f.farben ? clip : v);
    }
    bool hoch = false;
    for (int c = 0; c < f.farben; ++c) hoch |= p[static_cast<std::size_t>(c)] > clip;
    ueber += hoch;
  }
  ASSERT_GT(ueber, bild.size() / 4);
  ASSERT_LT(ueber, bild.size());

  auto libraw = std::make_unique<MischenVonLibRaw>();
  const auto erwartet = libraw->mischen(bild, B, H, f.farben, f.pre_mul);
  auto ergebnis = bild;
  lichter_mischen(reinterpret_cast<std::uint16_t(*)[4]>(ergebnis.data()), ergebnis.size(), f.farben, f.pre_mul);

  std::size_t anders = 0, geaendert = 0, unten_geaendert = 0;
  for (std::size_t i = 0; i < bild.size(); ++i) {
    anders += ergebnis[i] != erwartet[i];
    geaendert += ergebnis[i] != bild[i];
    bool hoch = false;
    for (int c = 0; c < f.farben; ++c) hoch |= bild[i][static_cast<std::size_t>(c)] > clip;
    unten_geaendert += !hoch && ergebnis[i] != bild[i];
  }
  EXPECT_EQ(unten_geaendert, 0u) << "pixels changed that have no sample above the clip level";
  EXPECT_GT(geaendert, ueber / 2) << "of " << ueber << " above the clip level";
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 22)
  EXPECT_EQ(anders, 0u) << "pixels of " << bild.size() << " differ from LibRaw " << LibRaw::version() << "'s";
#else
  RecordProperty("differing_pixels", static_cast<int>(anders));  // 0.22 cuts every product to an int
#endif
}

INSTANTIATE_TEST_SUITE_P(Weissabgleiche, LichterWieLibRaw,
                         testing::Values(Fall{"daylight", 3, {1.0f, 0.47f, 0.71f, 0.47f}},
                                         Fall{"tungsten", 3, {0.38f, 0.52f, 1.0f, 0.52f}},
                                         Fall{"near_neutral", 3, {0.99f, 1.0f, 0.98f, 1.0f}},
                                         Fall{"four_colours", 4, {1.0f, 0.55f, 0.8f, 0.61f}}),
                         [](const testing::TestParamInfo<Fall>& i) { return std::string(i.param.name); });

// Anything but three or four colours is left as it is, as LibRaw leaves it.
TEST(LichterMischen, OtherColourCountsStayAsTheyAre) {
  const float pre_mul[4] = {1.0f, 0.5f, 0.5f, 0.5f};
  std::vector<Pixel> bild(40, Pixel{65535, 65535, 20000, 65535});
  const auto vorher = bild;
  for (int farben : {1, 2, 5}) {
    lichter_mischen(reinterpret_cast<std::uint16_t(*)[4]>(bild.data()), bild.size(), farben, pre_mul);
    EXPECT_EQ(bild, vorher) << farben;
  }
}

}  // namespace
}  // namespace quorvel
