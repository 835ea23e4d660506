/*
 * Checks the output sizing, the area scaling and the wrapper around OpenCV calls. A table of cases
 * drives zielgroesse, small synthetic pictures with known averages go through linear_skalieren,
 * and deliberate OpenCV failures show which exception leaves opencv_aufruf. The tests share no
 * state; each builds its own input.
 */
#include "develop/ausgabe/groesse.h"

#include "develop/ausgabe/opencv_aufruf.h"
#include "develop/farbe/farbe.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <numeric>

namespace quorvel {
namespace {

struct Fall {
  const char* name;
  int b, h;
  GroessenModus modus;
  int zb, zh;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Fall's namespace; without
// it a failing case would be printed as raw bytes.
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }


class Zielgroesse : public testing::TestWithParam<Fall> {};

TEST_P(Zielgroesse, FitsAndNeverEnlarges) {
  const Fall& f = GetParam();
  EXPECT_EQ(zielgroesse(f.b, f.h, f.modus), std::make_pair(f.zb, f.zh));
}

// Quer24MP_tv: min(3840/6048, 2160/4032) = 0.5357, so the height limits and 6048 becomes 3240. A
// side of zero or less skips the scaling, which is why NullBreite keeps its height of 5. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Faelle, Zielgroesse,
    testing::Values(Fall{"Quer24MP_tv", 6048, 4032, GroessenModus::tv, 3240, 2160},
                    Fall{"Quer24MP_kante", 6048, 4032, GroessenModus::kante, 3840, 2560},
                    Fall{"Hoch24MP_tv", 4032, 6048, GroessenModus::tv, 1440, 2160},
                    Fall{"Hoch24MP_kante", 4032, 6048, GroessenModus::kante, 2560, 3840},
                    Fall{"Klein_tv", 3000, 2000, GroessenModus::tv, 3000, 2000},
                    Fall{"Klein_kante", 3000, 2000, GroessenModus::kante, 3000, 2000},
                    Fall{"Achtk_tv", 7680, 4320, GroessenModus::tv, 3840, 2160},
                    Fall{"Achtk_kante", 7680, 4320, GroessenModus::kante, 3840, 2160},
                    Fall{"Achtk_original", 7680, 4320, GroessenModus::original, 7680, 4320},
                    Fall{"Eins", 1, 1, GroessenModus::tv, 1, 1},
                    Fall{"NullBreite", 0, 5, GroessenModus::tv, 1, 5},
                    Fall{"Negativ", -3, -7, GroessenModus::kante, 1, 1},
                    // f = 0.5 exactly: 2.5 rounds to 2 and 3.5 to 4 (ties to even).
                    Fall{"HalbZuGerade", 7680, 5, GroessenModus::kante, 3840, 2},
                    Fall{"HalbZuGeradeAuf", 7680, 7, GroessenModus::kante, 3840, 4}),
    [](const auto& p) { return std::string(p.param.name); });

LinearBild flach(int b, int h, float v) {
  LinearBild l = bild_anlegen<LinearBild>(b, h);
  std::fill(l.daten.begin(), l.daten.end(), v);
  return l;
}

// The 0.0 start value makes the sum run in double; a float sum could drift past the tight
// tolerances below.
double mittel(const LinearBild& l) {
  return std::accumulate(l.daten.begin(), l.daten.end(), 0.0) / static_cast<double>(l.daten.size());
}

TEST(LinearSkalieren, SameSizeHandsTheSameBufferBack) {
  LinearBild l = flach(5, 4, 0.3f);
  const float* vorher = l.daten.data();
  // Equal addresses prove that the buffer was moved through the by-value parameter and not copied.
  const LinearBild out = linear_skalieren(std::move(l), 5, 4);
  EXPECT_EQ(out.daten.data(), vorher);
}

TEST(LinearSkalieren, KeepsTheMeanOfFlatAndRampImages) {
  EXPECT_NEAR(mittel(linear_skalieren(flach(64, 48, 0.37f), 20, 15)), 0.37, 1e-6);
  LinearBild rampe = bild_anlegen<LinearBild>(60, 40);
  // i / 3 is the pixel and % 60 its column, so each row climbs from 0 to 1, equal in all three
  // channels.
  for (std::size_t i = 0; i < rampe.daten.size(); ++i)
    rampe.daten[i] = static_cast<float>((i / 3) % 60) / 59.0f;
  // Whole factors, 3 across and 4 down, give every source pixel the same weight, so the mean must
  // survive.
  const LinearBild klein = linear_skalieren(rampe, 20, 10);
  EXPECT_EQ(klein.breite, 20);
  EXPECT_EQ(klein.hoehe, 10);
  EXPECT_NEAR(mittel(klein), mittel(rampe), 1e-5);
}

TEST(LinearSkalieren, AveragesLightNotGammaValues) {
  // A black/white checkerboard halved is linear 0.5 everywhere: sRGB 188, not 128.
  LinearBild brett = bild_anlegen<LinearBild>(8, 8);
  // Every 2 × 2 block holds two zeros and two ones, hence 0.5 after halving.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      std::fill_n(brett.daten.begin() + (y * 8 + x) * 3, 3, static_cast<float>((x + y) % 2));
  const Srgb8Bild s = srgb8_kodieren(linear_skalieren(brett, 4, 4));
  for (auto v : s.daten) EXPECT_EQ(v, 188);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// OpenCV's failures reach the user in its own words, not with its source paths, and running
// out of memory stays a memory failure.
TEST(OpencvAufruf, KeepsTheMessageAndDropsTheSourcePath) {
  // Caught by hand because EXPECT_THROW alone would not show the message.
  try {
    opencv_aufruf([] {
      cv::Mat m(2, 2, CV_8UC1);
      cv::Mat ziel;
      cv::resize(m, ziel, cv::Size(0, 0), 0, 0);  // neither a size nor a factor
    });
    ADD_FAILURE() << "OpenCV accepted an empty size";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("OpenCV: ", 0), 0u) << text;
    EXPECT_EQ(text.find(".cpp"), std::string::npos) << text;
  }
  EXPECT_THROW(opencv_aufruf([] { CV_Error(cv::Error::StsNoMem, "kein Speicher"); }), std::bad_alloc);
  EXPECT_EQ(opencv_aufruf([] { return 7; }), 7);
}

}  // namespace
}  // namespace quorvel
