/*
 * Loads NEF fixtures through nef_laden_linear and checks the resulting linear picture (size,
 * sample range, grey level, rotation), the hints it reports and the text of the exception when a
 * file is refused. The language is state shared by the whole process: tests that switch it set it
 * back to "de" at their end, and the orientation test expects a German hint without choosing a
 * language itself. _nef_orientation is also tested alone, since it answers with a value where
 * loading throws.
 */
#include "develop/raw_laden.h"

#include "develop/ausrichtung.h"
#include "develop/metadaten.h"
#include "develop/farbe.h"
#include "texte/texte.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvel {
namespace {

using test::rohdatei;

// The mean over all samples of all channels. The start value 0.0 makes the sum run in double; a
// float start would lose small samples against a large sum.
double mittel(const LinearBild& l) {
  return std::accumulate(l.daten.begin(), l.daten.end(), 0.0) / static_cast<double>(l.daten.size());
}

TEST(NefLaden, RealD1DevelopsLinearAtFullSize) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-d1-12bit-uncompressed.nef"));
  EXPECT_EQ(l.breite, 2012);
  EXPECT_EQ(l.hoehe, 1324);
  const auto [mn, mx] = std::minmax_element(l.daten.begin(), l.daten.end());
  EXPECT_GE(*mn, 0.0f);
  EXPECT_LE(*mx, 1.0f);
  // An all-black picture would pass the range checks above; the mean rules it out.
  EXPECT_GT(mittel(l), 0.01);
}

TEST(NefLaden, FlatGreyIsNeutralAtItsLevel) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-d1-synthetic-1024x680-flat-grey.nef"));
  // Row 340, column 512, three interleaved samples per pixel: index 1046016 is the first channel
  // of the centre pixel.
  const std::size_t mitte = (340 * 1024 + 512) * 3;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.daten[mitte + static_cast<std::size_t>(c)], 0.18, 0.002);
}

TEST(NefLaden, OrientationFromLibRawOrFromIfd0GivesTheSameUprightPicture) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  // Orientations 6 and 8 are quarter turns in opposite directions, so both turn 1024 x 680 into
  // 680 x 1024.
  for (const char* ori : {"6", "8"}) {
    Hinweise ohne_hinweis, hinweise;
    // The capture spans both loads and must be ended within the same pass, as googletest allows
    // only one stdout capture at a time.
    testing::internal::CaptureStdout();
    const LinearBild sichtbar = nef_laden_linear(
        rohdatei(std::string("nikon-d1-synthetic-1024x680-orientation") + ori + ".nef"), &ohne_hinweis);
    const LinearBild versteckt = nef_laden_linear(
        rohdatei(std::string("nikon-d1-synthetic-1024x680-orientation") + ori + "-hidden.nef"), &hinweise);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the develop layer does not print
    // Fatal, unlike the checks around it, because the next line reads element 0.
    ASSERT_EQ(hinweise.size(), 1u);
    const std::string& hinweis = hinweise[0];

    EXPECT_EQ(sichtbar.breite, 680) << ori;
    EXPECT_EQ(sichtbar.hoehe, 1024) << ori;
    EXPECT_EQ(versteckt.breite, 680) << ori;
    EXPECT_EQ(versteckt.hoehe, 1024) << ori;
    EXPECT_TRUE(ohne_hinweis.empty());
    EXPECT_NE(hinweis.find(std::string("Ausrichtung ") + ori + " aus dem EXIF nachgeholt"),
              std::string::npos)
        << hinweis;
    // Same sensor data, same rotation: the pixels agree.
    double abweichung = 0.0;
    for (std::size_t i = 0; i < sichtbar.daten.size(); ++i)
      abweichung += std::abs(sichtbar.daten[i] - versteckt.daten[i]);
    EXPECT_LT(abweichung / static_cast<double>(sichtbar.daten.size()), 1e-4) << ori;
    // Upright: the sky (bright) is at the top.
    double oben = 0, unten = 0;
    // 680 * 3 * 100 samples are the first 100 rows. The sum below covers as many at the end, so
    // the two compare without dividing. This catches a turn in the wrong direction, which both
    // loads could share.
    for (std::size_t i = 0; i < 680 * 3 * 100; ++i) oben += sichtbar.daten[i];
    for (std::size_t i = sichtbar.daten.size() - 680 * 3 * 100; i < sichtbar.daten.size(); ++i)
      unten += sichtbar.daten[i];
    EXPECT_GT(oben, unten) << ori;
  }
}

struct Fehlerfall {
  const char* datei;
  const char* im_text;  // LibRaw's or our words inside nef_fehler
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fehlerfall.
void PrintTo(const Fehlerfall& f, std::ostream* os) { *os << f.datei; }


class NefFehler : public testing::TestWithParam<Fehlerfall> {};

TEST_P(NefFehler, RefusedWithTheNefFehlerText) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  set_sprache("en");
  try {
    nef_laden_linear(rohdatei(GetParam().datei));
    ADD_FAILURE() << "accepted " << GetParam().datei;
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("NEF not readable (", 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().im_text), std::string::npos) << text;
    EXPECT_NE(text.find("installed is " + libraw_version()), std::string::npos) << text;
  }
  set_sprache("de");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, NefFehler,
    testing::Values(Fehlerfall{"nikon-d1-truncated-2000000.nef", "Input/output error"},
                    Fehlerfall{"nikon-d750-first-128-bytes.nef", "Input/output error"},
                    Fehlerfall{"nikon-d70s-jpeg-renamed-nef.nef", "not RAW file"},
                    Fehlerfall{"nikon-d70-stripped-no-pixels.nef", "data corrupted at 1378"},
                    Fehlerfall{"nikon-z6iii-unknown-body-synthetic.nef", "no colour data for the camera Nikon Z6_3"},
                    Fehlerfall{"nikon-z6iii-he-star-synthetic.nef", "NEFCompression 14"},
                    Fehlerfall{"nikon-z6iii-he-star-0x51-synthetic.nef", "NEFCompression 14"},
                    Fehlerfall{"nikon-z6-he-star-0x51-synthetic.nef", "NEFCompression 14"},
                    Fehlerfall{"gibt-es-nicht.nef", "No such file"}),
    [](const auto& p) {
      std::string n = p.param.datei;
      // googletest accepts no hyphens or dots in test names: "gibt-es-nicht.nef" becomes
      // "gibtesnichtnef". Names must stay distinct after this.
      std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return n;
    });

// Our own failure fragments follow the language like the rest of the message.
TEST(NefLaden, FailureFragmentsInBothLanguages) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner temp;
  test::Bytes b = test::datei_lesen(rohdatei("nikon-d1-synthetic-1024x680.nef"));
  // The data still holds 1024 x 680 x 1.5 = 1044480 bytes, while 512 columns at 12 bits need only
  // 522240; the expected messages quote this mismatch.
  test::tiff_eintrag_setzen(b, 1, 256, 512);  // the raw IFD's width halved
  test::datei_schreiben(temp / "schief.nef", b);
  const std::pair<const char*, const char*> faelle[] = {
      {"de", "NEF nicht lesbar (Rohdaten-Struktur passt zu keinem Nikon-Rohformat (1044480 Bytes Rohdaten fuer 512 x 680 bei 12 Bit))"},
      {"en", "NEF not readable (raw data structure matches no Nikon raw format (1044480 bytes of raw data for 512 x 680 at 12 bits))"}};
  for (const auto& [sprache, text] : faelle) {
    set_sprache(sprache);
    try {
      nef_laden_linear(temp / "schief.nef");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
    }
  }
  set_sprache("de");
}

TEST(NefLaden, KnownZ6BodyStillDevelops) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const LinearBild l = nef_laden_linear(rohdatei("nikon-z6-known-body-synthetic.nef"));
  EXPECT_EQ(l.breite, 1024);
  EXPECT_EQ(l.hoehe, 680);
}

TEST(NefOrientation, ReadsIfd0AndFallsBackToNormal) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-synthetic-1024x680-orientation6-hidden.nef")), 6);
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-synthetic-1024x680-orientation8.nef")), 8);
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d1-12bit-uncompressed.nef")), 1);  // no tag
  // Loading these same 128 bytes throws, but the orientation query falls back to 1, as it does for
  // a path that does not exist.
  EXPECT_EQ(_nef_orientation(rohdatei("nikon-d750-first-128-bytes.nef")), 1);
  EXPECT_EQ(_nef_orientation("/gibt/es/nicht.nef"), 1);
}

}  // namespace
}  // namespace quorvel
