#include "develop/bilder.h"
#include "develop/speicher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel {
namespace {

// A freed large image's memory serves the next image of its size (a conversion's stages and a
// batch's files ask for the same few sizes again and again); other sizes get their own, small
// blocks never wait, and no more than four blocks are kept.
TEST(Bildspeicher, FreedLargeBlocksServeTheNextOfTheirSize) {
  _gross_vorrat_leeren();
  const std::size_t gross = std::size_t{24} << 20;
  void* a = _gross_anfordern(gross);
  ASSERT_NE(a, nullptr);
  static_cast<std::uint8_t*>(a)[gross - 1] = 1;  // all of it is there
  _gross_freigeben(a, gross);
  void* b = _gross_anfordern(gross - 100);  // the same size once rounded to the block grain
  EXPECT_EQ(b, a);
  void* c = _gross_anfordern(gross + (std::size_t{8} << 20));
  EXPECT_NE(c, a);
  _gross_freigeben(b, gross - 100);
  _gross_freigeben(c, gross + (std::size_t{8} << 20));

  // An image's buffer as the stages use it: the next image of the size gets the same memory.
  const float* frueher = nullptr;
  {
    LinearBild l = bild_roh<LinearBild>(2000, 1500);
    frueher = l.daten.data();
  }
  LinearBild l = bild_roh<LinearBild>(2000, 1500);
  EXPECT_EQ(l.daten.data(), frueher);

  // Small blocks are not kept: freed and asked for again, they may come from anywhere, but
  // never from the kept large ones.
  void* klein = _gross_anfordern(1000);
  ASSERT_NE(klein, nullptr);
  EXPECT_NE(klein, a);
  _gross_freigeben(klein, 1000);

  // Five blocks freed: the oldest is given back, the four latest stay.
  std::vector<void*> bloecke;
  for (int i = 0; i < 5; ++i) bloecke.push_back(_gross_anfordern((std::size_t{6} + 2 * i) << 20));
  for (int i = 0; i < 5; ++i) _gross_freigeben(bloecke[i], (std::size_t{6} + 2 * i) << 20);
  for (int i = 4; i >= 1; --i) {
    void* wieder = _gross_anfordern((std::size_t{6} + 2 * i) << 20);
    EXPECT_EQ(wieder, bloecke[i]) << i;
    _gross_freigeben(wieder, (std::size_t{6} + 2 * i) << 20);
  }
  _gross_vorrat_leeren();
}

}  // namespace
}  // namespace quorvel
