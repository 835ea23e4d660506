#include "develop/objektiv/objektiv.h"

#include "develop/objektiv/objektiv_abtasten.h"
#include "develop/prozessor.h"

#include "testhilfe/testhilfe.h"
#include "texte/texte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace quorvel {
namespace {

// A lens database of the test's own: a camera, a lens with vignetting only, and two lenses whose
// names differ only at the end.
constexpr const char* TESTDATEN = R"(<lensdatabase version="1">
  <mount><name>Testbajonett</name></mount>
  <camera>
    <maker>Testwerk</maker>
    <model>Testwerk K1</model>
    <mount>Testbajonett</mount>
    <cropfactor>1</cropfactor>
  </camera>
  <lens>
    <maker>Testwerk</maker>
    <model>Testwerk 50mm f/2 Hell</model>
    <mount>Testbajonett</mount>
    <cropfactor>1</cropfactor>
    <calibration>
      <vignetting model="pa" focal="50" aperture="2" distance="1000" k1="-0.5" k2="0" k3="0"/>
      <vignetting model="pa" focal="50" aperture="2" distance="10" k1="-0.5" k2="0" k3="0"/>
    </calibration>
  </lens>
  <lens>
    <maker>Testwerk</maker>
    <model>Testwerk 24-70mm f/4 Eins</model>
    <mount>Testbajonett</mount>
    <cropfactor>1</cropfactor>
    <calibration>
      <distortion model="ptlens" focal="24" a="0.02" b="-0.06" c="0.03"/>
    </calibration>
  </lens>
  <lens>
    <maker>Testwerk</maker>
    <model>Testwerk 24-70mm f/4 Zwei</model>
    <mount>Testbajonett</mount>
    <cropfactor>1</cropfactor>
    <calibration>
      <distortion model="ptlens" focal="24" a="0.01" b="-0.03" c="0.01"/>
    </calibration>
  </lens>
</lensdatabase>
)";

class Objektiv : public testing::Test {
 protected:
  void SetUp() override {
    set_sprache("en");
    std::ofstream(ordner_ / "test.xml") << TESTDATEN;
    std::ofstream(ordner_ / "kaputt.xml") << "<lensdatabase version=\"1\"><lens><model>";
    std::ofstream(ordner_ / "liesmich.txt") << "not read";
  }
  void TearDown() override { set_sprache("de"); }

  static LinearBild flach(int b, int h, float wert) {
    LinearBild l = bild_roh<LinearBild>(b, h);
    std::fill(l.daten.begin(), l.daten.end(), wert);
    return l;
  }

  test::TempOrdner ordner_;
};

TEST_F(Objektiv, ReadsTheXmlFilesOfItsFolderOnly) {
  EXPECT_EQ(Objektivdaten(ordner_.pfad()).objektive(), 3);
  EXPECT_EQ(Objektivdaten(ordner_ / "gibt-es-nicht").objektive(), 0);
  // The same folder gives the same database, read once.
  EXPECT_EQ(&objektivdaten(ordner_.pfad()), &objektivdaten(ordner_.pfad()));
}

// Vignetting alone: a flat field darkened as the lens's model says comes out flat, in place.
TEST_F(Objektiv, VignettingAloneBrightensTheCornersInPlace) {
  const Objektivdaten daten(ordner_.pfad());
  constexpr int B = 600, H = 400;
  LinearBild lin = bild_roh<LinearBild>(B, H);
  const double cx = (B - 1) / 2.0, cy = (H - 1) / 2.0, halb = std::hypot(B, H) / 2.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < B; ++x) {
      const double r = std::hypot(x - cx, y - cy) / halb;
      for (int c = 0; c < 3; ++c)
        lin.daten[(static_cast<std::size_t>(y) * B + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
            static_cast<float>(0.4 * (1.0 - 0.5 * r * r));
    }
  const float* vorher = lin.daten.data();
  Hinweise hinweise;
  Korrekturen k;
  lin = objektiv_korrigieren(std::move(lin), {"Testwerk", "Testwerk K1", "Testwerk 50mm f/2 Hell", 50, 2, 0},
                             daten, &hinweise, &k);
  EXPECT_EQ(lin.daten.data(), vorher);
  EXPECT_TRUE(k.vignettierung);
  EXPECT_FALSE(k.verzeichnung || k.farbsaeume);
  for (const float v : lin.daten) ASSERT_NEAR(v, 0.4f, 0.004f);  // flat within 1 %
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise[0], "[quorvel] Lens correction: Testwerk 50mm f/2 Hell at 50 mm – vignetting");
}

struct Fall {
  const char* name;
  ObjektivAngaben angaben;
  const char* hinweis;  // the notice; empty: none
};
void PrintTo(const Fall& f, std::ostream* os) { *os << f.name; }

class KeineKorrektur : public Objektiv, public testing::WithParamInterface<Fall> {};

// What does not identify a lens leaves the picture as it is, the same buffer and samples.
TEST_P(KeineKorrektur, LeavesThePictureAsItIs) {
  const Objektivdaten daten(ordner_.pfad());
  LinearBild lin = flach(40, 30, 0.25f);
  const float* vorher = lin.daten.data();
  Hinweise hinweise;
  Korrekturen k;
  lin = objektiv_korrigieren(std::move(lin), GetParam().angaben, daten, &hinweise, &k);
  EXPECT_EQ(lin.daten.data(), vorher);
  for (const float v : lin.daten) ASSERT_EQ(v, 0.25f);
  EXPECT_FALSE(k.irgendeine());
  if (*GetParam().hinweis) {
    ASSERT_EQ(hinweise.size(), 1u);
    EXPECT_EQ(hinweise[0], GetParam().hinweis);
  } else {
    EXPECT_TRUE(hinweise.empty()) << hinweise[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, KeineKorrektur,
    testing::Values(
        Fall{"KeinObjektiv", {"Testwerk", "Testwerk K1", "", 50, 2, 0}, ""},
        Fall{"KeineBrennweite", {"Testwerk", "Testwerk K1", "Testwerk 50mm f/2 Hell", 0, 2, 0}, ""},
        // Vignetting is all this lens has, and it needs the aperture.
        Fall{"KeineBlende", {"Testwerk", "Testwerk K1", "Testwerk 50mm f/2 Hell", 50, 0, 0}, ""},
        Fall{"Unbekannt", {"Testwerk", "Testwerk K1", "Fremdwerk 85mm f/1.4", 85, 2, 0},
             "[quorvel] no lens correction: lens Fremdwerk 85mm f/1.4 unknown"},
        // Either of two lenses: doubtful, so neither.
        Fall{"Zweifelhaft", {"Testwerk", "Testwerk K1", "Testwerk 24-70mm f/4", 24, 4, 0},
             "[quorvel] no lens correction: lens Testwerk 24-70mm f/4 unknown"},
        Fall{"BrennweiteAusserhalb", {"Testwerk", "Testwerk K1", "Testwerk 24-70mm f/4 Eins", 200, 4, 0},
             "[quorvel] no lens correction: lens Testwerk 24-70mm f/4 Eins unknown"},
        Fall{"KameraUnbekannt", {"Fremdwerk", "Fremdwerk X", "Testwerk 50mm f/2 Hell", 50, 2, 0},
             "[quorvel] no lens correction: camera Fremdwerk X unknown to the lens data"}),
    [](const auto& p) { return std::string(p.param.name); });

// Distortion resamples the picture to its own size; a flat field stays flat to the borders
// (no empty corner), and the named lens, not its neighbour, is the one applied.
TEST_F(Objektiv, DistortionKeepsTheSizeAndLeavesNoEmptyCorner) {
  const Objektivdaten daten(ordner_.pfad());
  Hinweise hinweise;
  Korrekturen k;
  LinearBild lin = objektiv_korrigieren(flach(90, 60, 0.5f), {"Testwerk", "Testwerk K1", "Testwerk 24-70mm f/4 Eins", 24, 4, 0},
                                        daten, &hinweise, &k);
  EXPECT_TRUE(k.verzeichnung);
  EXPECT_EQ(lin.breite, 90);
  EXPECT_EQ(lin.hoehe, 60);
  for (const float v : lin.daten) ASSERT_NEAR(v, 0.5f, 1e-5f);
  ASSERT_EQ(hinweise.size(), 1u);
  EXPECT_EQ(hinweise[0], "[quorvel] Lens correction: Testwerk 24-70mm f/4 Eins at 24 mm – distortion");
}

#if defined(__x86_64__) && defined(QUORVEL_AVX2_ABTASTEN)
// The AVX2 build of the row resampling gives the very samples of the form for every processor,
// inside the picture, at its borders and beyond them, in a ring of rows too.
TEST(ObjektivAbtasten, Avx2FormGivesTheSameSamples) {
  if (!mit_avx2()) GTEST_SKIP() << "no AVX2 here";
  constexpr int B = 70, H = 19, RING = 16;  // a ring of 16 rows (and the 3 repeated) of a 19-row picture
  std::mt19937 zufall(7);
  std::uniform_real_distribution<float> hell(0.0f, 1.0f);
  std::vector<float> ebene[3];
  for (auto& e : ebene) {
    e.resize(static_cast<std::size_t>(RING + 3) * B);
    for (auto& v : e) v = hell(zufall);
    std::copy_n(e.begin(), 3 * B, e.begin() + RING * B);
  }
  const Ebenen quelle{{ebene[0].data(), ebene[1].data(), ebene[2].data()}, B, H, RING - 1};
  // Positions around y = 8, some cells beyond the left and right border and above the top.
  const int knoten = (B - 1 + OBJEKTIV_RASTER - 1) / OBJEKTIV_RASTER + 1;
  std::uniform_real_distribution<float> versatz(-2.5f, 2.5f);
  for (int zeile = 0; zeile < 50; ++zeile) {
    std::vector<float> orte(static_cast<std::size_t>(knoten) * 6);
    for (int i = 0; i < knoten; ++i)
      for (int c = 0; c < 3; ++c) {
        orte[static_cast<std::size_t>(i) * 6 + 2 * static_cast<std::size_t>(c)] = static_cast<float>(i * OBJEKTIV_RASTER) + versatz(zufall);
        orte[static_cast<std::size_t>(i) * 6 + 2 * static_cast<std::size_t>(c) + 1] = (zeile % 5 == 0 ? 0.5f : 8.0f) + versatz(zufall);
      }
    std::vector<float> basis(static_cast<std::size_t>(B) * 3), avx2(basis.size());
    abtasten::zeile(orte.data(), quelle, basis.data());
    _zeile_abtasten_avx2(orte.data(), quelle, avx2.data());
    ASSERT_EQ(std::memcmp(basis.data(), avx2.data(), basis.size() * sizeof(float)), 0) << "row " << zeile;
  }
}
#endif

}  // namespace
}  // namespace quorvel
