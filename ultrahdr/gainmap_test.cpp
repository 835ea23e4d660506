/*
 * Checks the gain map on small synthetic pictures whose gains can be worked out by hand, then the
 * finished file. The map tests rely on the alignment by the 25th percentile: highlights cover too
 * few pixels to shift it, so the expected gain follows from the pixel values and the 1/64 offset.
 * The last test builds a whole file, follows its MP index to the embedded map and decodes that.
 */
#include "ultrahdr/datei.h"
#include "ultrahdr/gainmap.h"

#include "develop/ausgabe/jpeg.h"
#include "develop/farbe/farbe.h"
#include "testhilfe/testhilfe.h"
#include "texte/texte.h"
#include "ultrahdr/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quorvel {
namespace {

LinearBild flach(int b, int h, float v) {
  LinearBild l = bild_anlegen<LinearBild>(b, h);
  std::fill(l.daten.begin(), l.daten.end(), v);
  return l;
}

TEST(Gainmap, EqualSidesGiveTheFloorAndABlackMap) {
  LinearBild l = flach(16, 8, 0.2f);
  // A step of 7 is no multiple of 3, so the raised values fall on all three channels in turn.
  for (std::size_t i = 0; i < l.daten.size(); i += 7) l.daten[i] = 0.6f;
  const Gainmap g = gainmap_berechnen(l, l);
  EXPECT_EQ(g.g_min, 0.0);
  EXPECT_EQ(g.g_max, 0.25);
  for (float v : g.karte.daten) EXPECT_FLOAT_EQ(v, 0.0f);
}

TEST(Gainmap, AlignedSidesDifferingOnlyInScaleAreEqual) {
  // The HDR side four times brighter everywhere: the alignment removes the factor.
  LinearBild sdr = flach(10, 10, 0.1f);
  // The alignment factor is 0.1 / 0.4 = 0.25, which brings the HDR side back to 0.1. The ratio is
  // then 1 and the gain 0 stops, up to float rounding.
  LinearBild hdr = flach(10, 10, 0.4f);
  const Gainmap g = gainmap_berechnen(hdr, sdr);
  EXPECT_EQ(g.g_max, 0.25);
  for (float v : g.karte.daten) EXPECT_NEAR(v, 0.0f, 1e-5);
}

TEST(Gainmap, StrongHighlightsSaturateAtTwoStops) {
  LinearBild sdr = flach(20, 20, 0.2f), hdr = flach(20, 20, 0.2f);
  // The gain here is log2(16.0156 / 1.0156), about 3.98 stops, which the upper limit cuts to 2.
  for (std::size_t p = 0; p < 40; ++p) {  // 10 % of the pixels: SDR white, HDR 16 times that
    std::fill_n(sdr.daten.begin() + 3 * p, 3, 1.0f);
    std::fill_n(hdr.daten.begin() + 3 * p, 3, 16.0f);
  }
  const Gainmap g = gainmap_berechnen(hdr, sdr);
  EXPECT_EQ(g.g_max, GAINMAP_MAX_EV);
  EXPECT_FLOAT_EQ(g.karte.daten[0], 1.0f);
  // The last pixel is plain grey on both sides, so its gain is 0.
  EXPECT_FLOAT_EQ(g.karte.daten[399], 0.0f);
  EXPECT_EQ(T("info_ultrahdr", fmt::arg("ev", g.g_max)), "Ultra HDR (+2,0 EV Headroom)");
}

TEST(Gainmap, ModerateHeadroomIsMeasuredAndNegativeGainsStoredAsZero) {
  LinearBild sdr = flach(100, 10, 0.2f), hdr = flach(100, 10, 0.2f);
  for (std::size_t p = 0; p < 100; ++p) {  // 10 %: one stop more in HDR
    std::fill_n(sdr.daten.begin() + 3 * p, 3, 0.5f);
    std::fill_n(hdr.daten.begin() + 3 * p, 3, 1.0f);
  }
  // Pixel 500 lies outside the highlights; its gain of about -2.1 stops must be clamped to 0, not
  // stored as a negative value.
  std::fill_n(sdr.daten.begin() + 3 * 500, 3, 0.9f);  // SDR brighter than HDR here
  const Gainmap g = gainmap_berechnen(hdr, sdr);
  // The offset on both sides keeps the result just under one stop, at about 0.978. The 99.5th
  // percentile falls among the brightened tenth of the pixels, so it equals their gain.
  const double erwartet = std::log2((1.0 + 1.0 / 64) / (0.5 + 1.0 / 64));
  EXPECT_NEAR(g.g_max, erwartet, 1e-5);
  EXPECT_NEAR(g.karte.daten[0], 1.0f, 1e-5);
  EXPECT_EQ(g.karte.daten[500], 0.0f);
  for (float v : g.karte.daten) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(Gainmap, BlackSidesFallBackWithoutDivisionProblems) {
  // With luminance 0 the ratio is offset over offset, thus 1 whatever the alignment factor, and
  // g_max rests on its floor.
  const Gainmap g = gainmap_berechnen(flach(4, 4, 0.0f), flach(4, 4, 0.0f));
  EXPECT_EQ(g.g_max, 0.25);
  for (float v : g.karte.daten) EXPECT_EQ(v, 0.0f);
}

TEST(Gainmap, MapFromTheEightBitPictureEqualsTheMapFromItsDecodedCopy) {
  // Every code on each channel, in random pixels, beside an HDR side with highlights over 1.
  std::mt19937 zufall(7);
  std::uniform_int_distribution<int> code(0, 255);
  std::uniform_real_distribution<float> licht(0.0f, 6.0f);
  // Of the 2867 pixels the first 256 are the greys 0 to 255, because i / 3 is the same for three
  // neighbouring values; the others are random.
  Srgb8Bild sdr = bild_anlegen<Srgb8Bild>(61, 47);
  for (std::size_t i = 0; i < sdr.daten.size(); ++i)
    sdr.daten[i] = static_cast<std::uint8_t>(i < 768 ? i / 3 : static_cast<std::size_t>(code(zufall)));
  LinearBild hdr = bild_anlegen<LinearBild>(61, 47);
  for (float& v : hdr.daten) v = licht(zufall);
  const Gainmap aus_acht = gainmap_berechnen(hdr, sdr);
  const Gainmap aus_linear = gainmap_berechnen(hdr, srgb8_dekodieren(sdr));
  EXPECT_EQ(aus_acht.g_max, aus_linear.g_max);
  // Keeps the comparison meaningful: two maps resting on the floor could agree without showing
  // much.
  EXPECT_GT(aus_acht.g_max, 0.25);
  ASSERT_EQ(aus_acht.karte.daten.size(), aus_linear.karte.daten.size());
  EXPECT_TRUE(std::equal(aus_acht.karte.daten.begin(), aus_acht.karte.daten.end(),
                         aus_linear.karte.daten.begin()));
  // One column less on the HDR side must be refused.
  EXPECT_THROW(gainmap_berechnen(bild_anlegen<LinearBild>(60, 47), sdr), std::runtime_error);
}

// Expects a file that holds an MPF segment. The second entry's offset field stands at 50 + 16 + 8
// = 74 after the endian field, little-endian, and counts from that field.
std::size_t gainmap_start(const Bytes& datei) {
  const std::size_t endian = *finden(datei, {"MPF\0", 4}, 0) + 4;
  return endian + (datei[endian + 74] | (datei[endian + 75] << 8) | (datei[endian + 76] << 16) |
                   (static_cast<std::size_t>(datei[endian + 77]) << 24));
}

TEST(UltraHdrBauen, MapIsHalfTheOutputSizeAndOneByOneStaysOne) {
  // Each row is the output size, then the expected map size; 1 x 1 would halve to 0 without the
  // lower limit.
  for (auto [b, h, kb, kh] : {std::array{64, 40, 32, 20}, std::array{1, 1, 1, 1}, std::array{3, 5, 1, 2}}) {
    const LinearBild hdr = flach(b, h, 0.3f);
    Srgb8Bild sdr = bild_anlegen<Srgb8Bild>(b, h);
    std::fill(sdr.daten.begin(), sdr.daten.end(), 100);
    const Bytes primaer = _jpg_bytes(sdr, 100, std::nullopt, std::nullopt);
    const UltraHdrDatei u = ultrahdr_bauen(hdr, sdr, primaer);
    // The map is the last part of the file, so the slice runs to the end; a wrong offset would
    // leave bytes that do not start a JPEG.
    const Bytes karte(u.bytes.begin() + static_cast<long>(gainmap_start(u.bytes)), u.bytes.end());
    const auto d = test::jpeg_dekodieren(karte);
    EXPECT_EQ(d.breite, kb);
    EXPECT_EQ(d.hoehe, kh);
    EXPECT_EQ(d.komponenten, 1);
  }
}

}  // namespace
}  // namespace quorvel
