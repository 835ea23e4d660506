/*
 * Checks ausrichtung_anwenden() on a 3 × 2 pattern whose samples encode their source position and
 * channel, so a misplaced sample shows up as a wrong number. The parameterised test compares size
 * and samples with the table in each Fall, for a three-channel and a one-channel image. A separate
 * test compares buffer addresses for a value that leaves the image as it is.
 */
#include "develop/ausrichtung.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A 3 × 2 image whose pixel (x, y) holds 10·x + y in every channel:
//   0 10 20
//   1 11 21
template <class Bild>
Bild muster() {
  Bild b = bild_anlegen<Bild>(3, 2);
  // Channel c adds 100·c: pixel (2, 1) of a LinearBild holds 21, 121, 221.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < Bild::kanaele; ++c)
        b.daten[static_cast<std::size_t>((y * 3 + x) * Bild::kanaele + c)] =
            static_cast<typename decltype(b.daten)::value_type>(10 * x + y + c * 100);
  return b;
}

struct Fall {
  int orientation, breite, hoehe;
  std::vector<int> zeilen;  // output values of channel 0, row by row
};
// GoogleTest finds this by argument-dependent lookup and prints the orientation in failure
// messages.
void PrintTo(const Fall& f, std::ostream* os) { *os << f.orientation; }


class Ausrichtung : public testing::TestWithParam<Fall> {};

TEST_P(Ausrichtung, MovesEveryPixelOfEveryChannel) {
  const Fall& f = GetParam();
  const LinearBild out = ausrichtung_anwenden(muster<LinearBild>(), f.orientation);
  ASSERT_EQ(out.breite, f.breite);
  ASSERT_EQ(out.hoehe, f.hoehe);
  for (std::size_t i = 0; i < f.zeilen.size(); ++i) {
    EXPECT_EQ(out.daten[3 * i], static_cast<float>(f.zeilen[i])) << "pixel " << i;
    // Channel 2 carries the extra 200, so copying only the first channel would fail here.
    EXPECT_EQ(out.daten[3 * i + 2], static_cast<float>(f.zeilen[i] + 200)) << "pixel " << i;
  }
  const Kanalbild grau = ausrichtung_anwenden(muster<Kanalbild>(), f.orientation);
  ASSERT_EQ(grau.breite, f.breite);
  for (std::size_t i = 0; i < f.zeilen.size(); ++i)
    EXPECT_EQ(grau.daten[i], static_cast<float>(f.zeilen[i]));
}

// Orientation 6 at output (0, 0) reads source (0, 1), hence the leading 1. 0 and 9 border the
// range 2…8 and must act like 1.
INSTANTIATE_TEST_SUITE_P(
    AlleWerte, Ausrichtung,
    testing::Values(Fall{1, 3, 2, {0, 10, 20, 1, 11, 21}},
                    Fall{2, 3, 2, {20, 10, 0, 21, 11, 1}},
                    Fall{3, 3, 2, {21, 11, 1, 20, 10, 0}},
                    Fall{4, 3, 2, {1, 11, 21, 0, 10, 20}},
                    Fall{5, 2, 3, {0, 1, 10, 11, 20, 21}},
                    Fall{6, 2, 3, {1, 0, 11, 10, 21, 20}},  // 90° clockwise
                    Fall{7, 2, 3, {21, 20, 11, 10, 1, 0}},
                    Fall{8, 2, 3, {20, 21, 10, 11, 0, 1}},  // 90° counter-clockwise
                    Fall{0, 3, 2, {0, 10, 20, 1, 11, 21}},
                    Fall{9, 3, 2, {0, 10, 20, 1, 11, 21}}),
    [](const auto& p) { return "Orientation" + std::to_string(p.param.orientation); });

TEST(Ausrichtung, OtherValuesHandTheSameBufferBack) {
  LinearBild b = muster<LinearBild>();
  // Read before the move; an equal address afterwards means the pixels were moved through
  // parameter and return value, not copied.
  const float* vorher = b.daten.data();
  const LinearBild out = ausrichtung_anwenden(std::move(b), 1);
  EXPECT_EQ(out.daten.data(), vorher);
}

}  // namespace
}  // namespace quorvel
