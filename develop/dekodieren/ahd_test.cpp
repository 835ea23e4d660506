#include "develop/dekodieren/ahd.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Pixel = std::array<std::uint16_t, 4>;

// LibRaw's filter patterns of the four Bayer phases, as its processing has them when it
// demosaics (the second green folded into the first).
constexpr unsigned RGGB = 0x94949494, BGGR = 0x16161616, GRBG = 0x61616161, GBRG = 0x49494949;

int farbe(unsigned filters, int zeile, int spalte) {
  return static_cast<int>(filters >> ((((zeile << 1) & 14) + (spalte & 1)) << 1) & 3);
}

// LibRaw itself, with its AHD and the steps around it within reach.
class AhdVonLibRaw : public LibRaw {
 public:
  enum class Wer { libraw, allgemein, avx2 };
  // Demosaics a copy of the mosaic, by LibRaw's AHD or by ours after the same preparation, in
  // the build for every processor or the one for AVX2.
  std::vector<Pixel> demosaiken(std::vector<Pixel> bild, int breite, int hoehe, unsigned filters,
                                const float (&rgb_cam)[3][3], Wer wer) {
    imgdata.sizes.width = imgdata.sizes.iwidth = static_cast<ushort>(breite);
    imgdata.sizes.height = imgdata.sizes.iheight = static_cast<ushort>(hoehe);
    imgdata.idata.filters = filters;
    imgdata.idata.colors = 3;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) imgdata.color.rgb_cam[i][j] = rgb_cam[i][j];
    imgdata.image = reinterpret_cast<ushort(*)[4]>(bild.data());
    if (wer != Wer::libraw) {
      cielab(nullptr, nullptr);
      border_interpolate(5);
      _ahd_interpolieren_mit(wer == Wer::avx2, imgdata.image, breite, hoehe, filters, tls->ahd_data.cbrt,
                             tls->ahd_data.xyz_cam);
    } else {
      ahd_interpolate();
    }
    imgdata.image = nullptr;  // the vector's, not LibRaw's to free
    return bild;
  }
  // LibRaw's own tables of the comparison in Lab for this matrix.
  AhdTafeln libraws_tafeln(const float (&rgb_cam)[3][3]) {
    imgdata.idata.colors = 3;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) imgdata.color.rgb_cam[i][j] = rgb_cam[i][j];
    cielab(nullptr, nullptr);
    AhdTafeln t;
    t.cbrt = tls->ahd_data.cbrt;
    std::copy(&tls->ahd_data.xyz_cam[0][0], &tls->ahd_data.xyz_cam[0][0] + 12, &t.xyz_cam[0][0]);
    return t;
  }
};

enum class Szene { rauschen, verlauf, kanten };

// A mosaic as LibRaw holds it before demosaicing: each pixel's sample in its colour's place,
// the others zero but for the fourth, which must stay as it is.
std::vector<Pixel> mosaik(int breite, int hoehe, unsigned filters, Szene szene, unsigned saat) {
  std::mt19937 zufall(saat);
  std::uniform_int_distribution<int> voll(0, 65535), wenig(-300, 300);
  std::vector<Pixel> bild(static_cast<std::size_t>(breite) * static_cast<std::size_t>(hoehe));
  for (int y = 0; y < hoehe; ++y)
    for (int x = 0; x < breite; ++x) {
      int wert = 0;
      switch (szene) {
        case Szene::rauschen:  // every value, every difference: clipping and the widest Lab steps
          wert = voll(zufall);
          break;
        case Szene::verlauf:  // smooth, with noise: the homogeneity decides pixel by pixel
          wert = 2000 + 40 * x + 25 * y + (farbe(filters, y, x) == 1 ? 3000 : 0) + wenig(zufall);
          break;
        case Szene::kanten:  // flat blocks, black against clipped white: ties and the clip limits
          wert = ((x / 7 + y / 5) % 3 == 0) ? 65535 : ((x / 7 + y / 5) % 3 == 1 ? 0 : 12000);
          break;
      }
      Pixel& p = bild[static_cast<std::size_t>(y) * static_cast<std::size_t>(breite) + static_cast<std::size_t>(x)];
      p[static_cast<std::size_t>(farbe(filters, y, x))] = static_cast<std::uint16_t>(std::clamp(wert, 0, 65535));
      p[3] = static_cast<std::uint16_t>(x * 7 + y);
    }
  return bild;
}

struct Fall {
  int breite, hoehe;
  unsigned filters;
  Szene szene;
};

std::string fall_name(const testing::TestParamInfo<Fall>& info) {
  static const char* const SZENEN[] = {"noise", "gradient", "edges"};
  const unsigned f = info.param.filters;
  const char* phase = f == RGGB ? "RGGB" : f == BGGR ? "BGGR" : f == GRBG ? "GRBG" : "GBRG";
  return std::to_string(info.param.breite) + "x" + std::to_string(info.param.hoehe) + "_" + phase + "_" +
         SZENEN[static_cast<int>(info.param.szene)];
}

class AhdWieLibRaw : public testing::TestWithParam<Fall> {};

// Every sample, to the bit, as LibRaw's own AHD gives it, in both builds of ours: sizes from the
// smallest with an interior to several of LibRaw's tiles and of our shares of rows, all four
// Bayer phases, and matrices whose colours stay within range or go far beyond it.
TEST_P(AhdWieLibRaw, GivesLibRawsSamples) {
  using Wer = AhdVonLibRaw::Wer;
  const Fall f = GetParam();
  constexpr float ueblich[3][3] = {{1.92f, -0.84f, -0.08f}, {-0.21f, 1.63f, -0.42f}, {0.05f, -0.51f, 1.46f}};
  constexpr float weit[3][3] = {{3.9f, -2.1f, -0.8f}, {-1.5f, 3.2f, -0.7f}, {-0.6f, -1.9f, 3.5f}};
  std::vector<Wer> unsere{Wer::allgemein};
  if (_ahd_avx2_da()) unsere.push_back(Wer::avx2);
  for (const auto* matrix : {&ueblich, &weit}) {
    const auto bild = mosaik(f.breite, f.hoehe, f.filters, f.szene, static_cast<unsigned>(f.breite * 31 + f.hoehe));
    auto libraw = std::make_unique<AhdVonLibRaw>();
    const auto erwartet = libraw->demosaiken(bild, f.breite, f.hoehe, f.filters, *matrix, Wer::libraw);
    for (const Wer wer : unsere) {
      SCOPED_TRACE(wer == Wer::avx2 ? "AVX2" : "every processor");
      const auto ergebnis = libraw->demosaiken(bild, f.breite, f.hoehe, f.filters, *matrix, wer);
      std::size_t anders = 0, erstes = 0;
      for (std::size_t i = ergebnis.size(); i-- > 0;)
        if (ergebnis[i] != erwartet[i]) ++anders, erstes = i;
      EXPECT_EQ(anders, 0u) << "pixels of " << ergebnis.size() << ", the first at x "
                            << erstes % static_cast<std::size_t>(f.breite) << ", y "
                            << erstes / static_cast<std::size_t>(f.breite);
      // The interior did change: the comparison is not of two untouched copies.
      if (f.breite >= 11 && f.hoehe >= 11) {
        EXPECT_NE(ergebnis, bild);
      }
    }
  }
  if (unsere.size() == 1) RecordProperty("avx2", "not on this processor");
}

INSTANTIATE_TEST_SUITE_P(
    Mosaike, AhdWieLibRaw,
    testing::Values(Fall{10, 40, RGGB, Szene::rauschen},  // no pixel five from every edge
                    Fall{11, 11, RGGB, Szene::rauschen}, Fall{12, 13, BGGR, Szene::verlauf},
                    Fall{64, 40, GRBG, Szene::kanten}, Fall{97, 203, GBRG, Szene::rauschen},
                    Fall{1100, 700, RGGB, Szene::verlauf}, Fall{1031, 517, BGGR, Szene::kanten},
                    Fall{1030, 611, GRBG, Szene::rauschen}, Fall{523, 1030, GBRG, Szene::verlauf}),
    fall_name);

// Our tables are LibRaw 0.20's to the bit, whichever release is built against: the pictures
// do not change with the release. Later releases differ in a few entries.
TEST(AhdTafelnTest, AreLibRaw020sTables) {
  constexpr float matrix[3][3] = {{1.92f, -0.84f, -0.08f}, {-0.21f, 1.63f, -0.42f}, {0.05f, -0.51f, 1.46f}};
  float rgb_cam[3][4] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rgb_cam[i][j] = matrix[i][j];
  const AhdTafeln unsere = ahd_tafeln(rgb_cam, 3);
  // A few entries of 0.20's curve, its threshold's neighbours among them.
  EXPECT_EQ(unsere.cbrt[0], 16.f / 116.0f);
  EXPECT_EQ(unsere.cbrt[65535], 1.0f);
  EXPECT_FLOAT_EQ(unsere.cbrt[32768], std::cbrt(32768.0f / 65535.0f));
  std::size_t anders = 0;
  auto libraw = std::make_unique<AhdVonLibRaw>();
  const AhdTafeln ihre = libraw->libraws_tafeln(matrix);
  for (std::size_t i = 0; i < 0x10000; ++i) {
    EXPECT_NEAR(unsere.cbrt[i], ihre.cbrt[i], 1e-6f) << i;
    anders += unsere.cbrt[i] != ihre.cbrt[i];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(unsere.xyz_cam[i][j], ihre.xyz_cam[i][j], 1e-6f);
      anders += unsere.xyz_cam[i][j] != ihre.xyz_cam[i][j];
    }
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  EXPECT_EQ(anders, 0u) << "entries that differ from LibRaw " << LibRaw::version() << "'s";
#else
  RecordProperty("differing_entries", static_cast<int>(anders));
#endif
}

// Only the common 2×2 Bayer arrangement is taken; any other is left to LibRaw's own AHD.
TEST(AhdMuster, OnlyTheBayerArrangementIsTaken) {
  for (unsigned f : {RGGB, BGGR, GRBG, GBRG}) EXPECT_TRUE(ahd_bayer(f)) << std::hex << f;
  for (unsigned f : {0x55555555u,   // green everywhere
                     0xb4b4b4b4u,   // the second green not folded into the first
                     0x94949416u,   // rows that do not take turns
                     0x94949894u,   // a pair of two non-greens
                     0x94949497u,   // a fourth colour
                     0u})
    EXPECT_FALSE(ahd_bayer(f)) << std::hex << f;
}

}  // namespace
}  // namespace quorvel
