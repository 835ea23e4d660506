#include "develop/dekodieren/vorschau.h"

#include "develop/ausgabe/jpeg.h"
#include "develop/metadaten/exiv2_datei.h"
#include "testhilfe/testhilfe.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvel {
namespace {

using test::rohdatei;

// The mean of one colour channel over a row of the picture.
double zeilenmittel(const Srgb8Bild& b, int y, int kanal) {
  double summe = 0;
  for (int x = 0; x < b.breite; ++x)
    summe += b.daten[(static_cast<std::size_t>(y) * b.breite + x) * 3 + kanal];
  return summe / b.breite;
}

struct Fall {
  const char* name;
  const char* datei;
  int kante;
  int breite, hoehe;  // 0 × 0: no preview
  bool himmel_oben;   // the synthetic landscape: sky at the top, meadow at the bottom
};

class Vorschau : public ::testing::TestWithParam<Fall> {};

// The previews the files carry, reduced and turned upright as the developed pictures are: by
// LibRaw's flip, by IFD0's orientation where a Nikon Capture record hides it from LibRaw.
TEST_P(Vorschau, ComesUprightAndReduced) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Fall& f = GetParam();
  const Srgb8Bild b = vorschau_laden(rohdatei(f.datei), f.kante);
  EXPECT_EQ(b.breite, f.breite);
  EXPECT_EQ(b.hoehe, f.hoehe);
  ASSERT_EQ(b.daten.size(), static_cast<std::size_t>(f.breite) * f.hoehe * 3);
  if (f.himmel_oben) {
    const int blau = 2, gruen = 1;
    EXPECT_GT(zeilenmittel(b, 0, blau), zeilenmittel(b, 0, gruen));
    EXPECT_GT(zeilenmittel(b, b.hoehe - 1, gruen), zeilenmittel(b, b.hoehe - 1, blau));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dateien, Vorschau,
    ::testing::Values(
        Fall{"EchteD1", "nikon-d1-12bit-uncompressed.nef", 256, 160, 120, false},
        Fall{"EchteD1Verkleinert", "nikon-d1-12bit-uncompressed.nef", 80, 80, 60, false},
        Fall{"Quer", "nikon-d1-synthetic-1024x680.nef", 200, 160, 106, true},
        Fall{"Hochkant6", "nikon-d1-synthetic-1024x680-orientation6.nef", 200, 106, 160, true},
        Fall{"Hochkant8", "nikon-d1-synthetic-1024x680-orientation8.nef", 200, 106, 160, true},
        Fall{"Hochkant6Versteckt", "nikon-d1-synthetic-1024x680-orientation6-hidden.nef", 200, 106, 160, true},
        Fall{"Hochkant8Versteckt", "nikon-d1-synthetic-1024x680-orientation8-hidden.nef", 200, 106, 160, true},
        Fall{"AbgeschnittenHinterDerVorschau", "nikon-d1-truncated-2000000.nef", 200, 160, 120, false},
        Fall{"OhneVorschau", "nikon-d70-stripped-no-pixels.nef", 200, 0, 0, false},
        Fall{"NurDerKopf", "nikon-d750-first-128-bytes.nef", 200, 0, 0, false},
        Fall{"JpegAlsNef", "nikon-d70s-jpeg-renamed-nef.nef", 200, 0, 0, false},
        Fall{"Fehlt", "gibt-es-nicht.nef", 200, 0, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Bodies since the D2 embed a JPEG: it is decoded at a reduced scale, averaged down and turned.
// Here a JPEG of red left and blue right in a portrait file (orientation 6): after the turn red
// is at the top.
TEST(VorschauJpeg, DecodedReducedAndTurned) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner tmp;
  const auto nef = tmp / "hochkant.nef";
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-1024x680-orientation6.nef"), nef);
  Srgb8Bild jpeg_bild = bild_anlegen<Srgb8Bild>(640, 424);
  for (int y = 0; y < jpeg_bild.hoehe; ++y)
    for (int x = 0; x < jpeg_bild.breite; ++x)
      jpeg_bild.daten[(static_cast<std::size_t>(y) * 640 + x) * 3 + (x < 320 ? 0 : 2)] = 230;
  const Bytes jpeg = _jpg_bytes(jpeg_bild, 95, std::nullopt, std::nullopt);
  {
    auto bild = exiv2_oeffnen(nef);
    bild->readMetadata();
    Exiv2::ExifThumb(bild->exifData()).setJpegThumbnail(jpeg.data(), static_cast<long>(jpeg.size()));
    bild->writeMetadata();
  }
  const Srgb8Bild b = vorschau_laden(nef, 100);
  ASSERT_EQ(b.breite, 66);
  ASSERT_EQ(b.hoehe, 100);
  const int rot = 0, blau = 2;
  EXPECT_GT(zeilenmittel(b, 0, rot), 200);
  EXPECT_LT(zeilenmittel(b, 0, blau), 30);
  EXPECT_GT(zeilenmittel(b, 99, blau), 200);
  EXPECT_LT(zeilenmittel(b, 99, rot), 30);
}

// libjpeg's own scaling goes as far as the longer side stays at least the size asked for.
TEST(VorschauJpeg, ScalesAsFarAsTheSizeAllows) {
  const Srgb8Bild grau = bild_anlegen<Srgb8Bild>(800, 600);
  const Bytes jpeg = _jpg_bytes(grau, 90, std::nullopt, std::nullopt);
  const std::pair<int, std::pair<int, int>> faelle[] = {
      {800, {800, 600}}, {500, {800, 600}}, {400, {400, 300}}, {150, {200, 150}}, {1, {100, 75}}};
  for (const auto& [mindest, groesse] : faelle) {
    const Srgb8Bild b = _jpg_lesen(jpeg.data(), jpeg.size(), mindest);
    EXPECT_EQ(std::pair(b.breite, b.hoehe), groesse) << mindest;
  }
  const std::uint8_t kein_jpeg[] = {0x00, 0x01, 0x02, 0x03};
  EXPECT_THROW(_jpg_lesen(kein_jpeg, sizeof kein_jpeg, 100), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
