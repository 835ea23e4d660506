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

// In a batch, the next file decodes while the file before is finished in an image of the same
// size: the decode awaits that size, and the block it is given up in stays kept for it through
// other sizes' requests and the emptying at a file's end, until it is asked for.
TEST(Bildspeicher, AwaitedSizeKeepsItsBlockUntilItIsAskedFor) {
  _gross_vorrat_leeren();
  const std::size_t gross = std::size_t{30} << 20, anders = std::size_t{12} << 20;
  EXPECT_FALSE(_gross_erwarten(gross)) << "nothing of the size in use or kept";

  void* bild = _gross_anfordern(gross);
  ASSERT_NE(bild, nullptr);
  // A mark that fresh memory from the system (all zeros) would not carry.
  static_cast<std::uint8_t*>(bild)[12345] = 0xa5;
  ASSERT_TRUE(_gross_erwarten(gross)) << "a block of the size is in use";
  _gross_freigeben(bild, gross);
  void* zwischen = _gross_anfordern(anders);  // another size: the kept blocks go back...
  ASSERT_NE(zwischen, nullptr);
  _gross_freigeben(zwischen, anders);
  _gross_vorrat_leeren();  // ...and so they do at a file's end
  void* wieder = _gross_anfordern(gross - 1000);
  ASSERT_EQ(wieder, bild) << "the awaited block was given back";
  EXPECT_EQ(static_cast<std::uint8_t*>(wieder)[12345], 0xa5) << "the awaited block was given back";

  // Asked for, the size is no longer awaited: its block goes back with the rest.
  _gross_freigeben(wieder, gross - 1000);
  _gross_vorrat_leeren();
  EXPECT_FALSE(_gross_erwarten(gross));

  // An awaited size that is not asked for after all (its decode failed) is given up.
  bild = _gross_anfordern(gross);
  ASSERT_NE(bild, nullptr);
  ASSERT_TRUE(_gross_erwarten(gross));
  _gross_freigeben(bild, gross);
  _gross_erwartung_aufheben(gross);
  _gross_vorrat_leeren();
  EXPECT_FALSE(_gross_erwarten(gross));
}

}  // namespace
}  // namespace quorvel
