/*
 * Encodes small generated images to JPEG in memory and checks what jpeg_dekodieren gets back from
 * the bytes: size, sampling, quantisation tables, metadata and pixels. The colour tests draw on
 * one gradient helper, the grayscale test on a plain ramp. Inputs that cannot be encoded must
 * surface as std::runtime_error.
 */
#include "develop/ausgabe/icc.h"
#include "develop/ausgabe/jpeg.h"

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <ctime>
#include <string>

namespace quorvel {
namespace {

using test::jpeg_dekodieren;

// Red rises from 0 to 255 along x and green along y, with integer division: at b = 33, x = 16
// gives 16 · 255 / 32 = 127. The max keeps a side of one pixel from dividing by zero.
Srgb8Bild verlauf(int b, int h) {
  Srgb8Bild s = bild_anlegen<Srgb8Bild>(b, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < b; ++x) {
      auto* p = s.daten.data() + (y * b + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, b - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = 128;
    }
  return s;
}

TEST(JpegBytes, FullChromaResolutionIccProfileAndExif) {
  const auto icc = _srgb_icc();
  ASSERT_TRUE(icc.has_value());
  // After the "Exif" prefix comes a minimal big-endian TIFF: the header points to offset 8, where
  // a directory of zero entries stands.
  const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  // 33 × 17 is one more than a multiple of 8 each way, so partly filled edge blocks must not
  // change the reported size.
  const Bytes jpg = _jpg_bytes(verlauf(33, 17), 100, icc, exif);
  const auto d = jpeg_dekodieren(jpg);
  EXPECT_EQ(d.breite, 33);
  EXPECT_EQ(d.hoehe, 17);
  ASSERT_EQ(d.abtastung.size(), 3u);
  for (const auto& [h, v] : d.abtastung) {
    EXPECT_EQ(h, 1);
    EXPECT_EQ(v, 1);
  }
  EXPECT_EQ(d.icc, *icc);
  ASSERT_EQ(d.app1.size(), 1u);
  EXPECT_EQ(d.app1[0], exif);
  // The profile is a valid sRGB profile that Little CMS reads back.
  cmsHPROFILE p = cmsOpenProfileFromMem(d.icc.data(), static_cast<cmsUInt32Number>(d.icc.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
  // The same bytes on every system and every day: one platform signature, a fixed date.
  ASSERT_GE(d.icc.size(), 44u);
  EXPECT_EQ(std::string(d.icc.begin() + 40, d.icc.begin() + 44), "APPL");
  std::tm gemacht{};
  ASSERT_TRUE(cmsGetHeaderCreationDateTime(p, &gemacht));
  EXPECT_EQ(gemacht.tm_year + 1900, 2024);
  cmsCloseProfile(p);
}

TEST(JpegBytes, AtQuality100ThePixelsComeBackWithinAFewLevels) {
  const Srgb8Bild s = verlauf(64, 64);
  const auto d = jpeg_dekodieren(_jpg_bytes(s, 100, std::nullopt, std::nullopt));
  ASSERT_EQ(d.pixel.size(), s.daten.size());
  double summe = 0.0;
  for (std::size_t i = 0; i < s.daten.size(); ++i) {
    ASSERT_NEAR(d.pixel[i], s.daten[i], 3) << i;  // YCbCr rounding at steep colour edges
    summe += std::abs(d.pixel[i] - s.daten[i]);
  }
  // The mean is held far tighter than the single pixel, so a small shift across the whole image
  // fails too.
  EXPECT_LT(summe / static_cast<double>(s.daten.size()), 0.6);
  EXPECT_TRUE(d.app1.empty());
  EXPECT_TRUE(d.icc.empty());
}

TEST(JpegBytes, QualityIsClampedTo60To100) {
  const Srgb8Bild s = verlauf(16, 16);
  auto tabellen = [&](int q) { return jpeg_dekodieren(_jpg_bytes(s, q, std::nullopt, std::nullopt)).quanttabellen; };
  EXPECT_EQ(tabellen(150), tabellen(100));
  EXPECT_EQ(tabellen(10), tabellen(60));
  // Neighbouring qualities must differ here, or the clamp would start above 60.
  EXPECT_NE(tabellen(60), tabellen(61));
  for (const auto& t : tabellen(100))
    for (auto v : t) EXPECT_EQ(v, 1);
}

TEST(JpegBytes, GrayscaleHasOneComponent) {
  std::vector<std::uint8_t> grau(20 * 10);
  for (std::size_t i = 0; i < grau.size(); ++i) grau[i] = static_cast<std::uint8_t>(i);
  const auto d = jpeg_dekodieren(_jpg_grau_bytes(grau.data(), 20, 10, 90));
  EXPECT_EQ(d.komponenten, 1);
  EXPECT_EQ(d.breite, 20);
  EXPECT_TRUE(d.icc.empty());
}

TEST(JpegBytes, EncoderErrorsBecomeExceptions) {
  Srgb8Bild leer;
  EXPECT_THROW(_jpg_bytes(leer, 90, std::nullopt, std::nullopt), std::runtime_error);
  Srgb8Bild zu_breit = bild_anlegen<Srgb8Bild>(70000, 1);
  EXPECT_THROW(_jpg_bytes(zu_breit, 90, std::nullopt, std::nullopt), std::runtime_error);
  // A JPEG segment's length field has 16 bits and counts its own two bytes, which leaves 65533 for
  // the payload.
  EXPECT_THROW(_jpg_bytes(verlauf(4, 4), 90, std::nullopt, Bytes(70000, 0)), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
