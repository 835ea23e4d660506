/*
 * Runs raw files through batch, _batch and konvertieren and checks the returned messages and
 * counts, the progress log, the captured console and the JPEGs in the target folder. The fixture
 * gives each test an empty target folder and German texts; tests that need particular file names
 * or equal stems first copy raw files into a temporary source folder. Standard output is captured
 * around the conversions, both to compare the console lines and to keep them out of the test
 * report. Scenes too special or too large for the data folder come from the NEF generator, and
 * those tests skip without it. For parallel conversion, a run on one lane is the reference that
 * runs on more lanes must reproduce.
 */
#include "app/konvertieren.h"

#include "texte/texte.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

namespace quorvel {
namespace {

using test::dateien_in;
using test::rohdatei;
using test::TempOrdner;

// The sizes in these names are relied on below: messages are compared with them, and decoded
// widths (64 or 1024) tell which input an output came from.
const char* const KLEIN = "nikon-d1-synthetic-64x48.nef";
const char* const LANDSCHAFT = "nikon-d1-synthetic-1024x680.nef";
const char* const ABGESCHNITTEN = "nikon-d1-truncated-2000000.nef";

// GoogleTest builds a new fixture object per test, so nothing written to the target folder by one
// test is seen by the next.
class Konvertieren : public testing::Test {
 protected:
  void SetUp() override {
    if (test::rohdaten().empty()) GTEST_SKIP() << "raw test files not found at " QUORVEL_ROHDATEN_DIR;
    // The expected messages below are German. A test that switches to English may stop early at a
    // failed assertion, so the language is set again before each test and not only put back at the
    // end.
    set_sprache("de");
  }
  TempOrdner ziel;
};

// The truncated file stands in the middle, so that both a success before it and a success after it
// are shown to survive the failure.
TEST_F(Konvertieren, BatchGoesOnPastABrokenFile) {
  std::vector<std::string> log;
  Optionen o;
  o.progress = [&](const std::string& t) { log.push_back(t); };
  testing::internal::CaptureStdout();
  const auto ergebnis = batch({rohdatei(KLEIN).string(), rohdatei(ABGESCHNITTEN).string(),
                               rohdatei(LANDSCHAFT).string()},
                              ziel.pfad(), o);
  const auto& meldungen = ergebnis.meldungen;
  const std::string konsole = testing::internal::GetCapturedStdout();

  ASSERT_EQ(meldungen.size(), 3u);
  // rfind with start position 0 matches only at the beginning, so this is a "starts with" check.
  // The end of the message is left open because the time taken varies.
  EXPECT_EQ(meldungen[0].rfind("nikon-d1-synthetic-64x48_4k.jpg: 64x48, Q100 4:4:4, HDR-Tonemapping, ", 0), 0u) << meldungen[0];
  EXPECT_EQ(meldungen[1].rfind("nikon-d1-truncated-2000000.nef: FEHLER - NEF nicht lesbar (", 0), 0u) << meldungen[1];
  EXPECT_EQ(meldungen[2].rfind("nikon-d1-synthetic-1024x680_4k.jpg: 1024x680, Q100", 0), 0u) << meldungen[2];
  // The list is in character order, not batch order: "1024" comes before "64" because '1' is less
  // than '6'. The damaged file must leave nothing here.
  EXPECT_EQ(dateien_in(ziel.pfad()), (std::vector<std::string>{"nikon-d1-synthetic-1024x680_4k.jpg",
                                                                "nikon-d1-synthetic-64x48_4k.jpg"}));
  // The window's log: counter, stage lines without prefix, final line, in order.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0], "[1/3] nikon-d1-synthetic-64x48.nef");
  EXPECT_EQ(log[1], "nikon-d1-synthetic-64x48.nef: RAW entwickeln (16 Bit, linear) …");
  EXPECT_EQ(log[2], meldungen[0]);
  EXPECT_EQ(log[3], "[2/3] nikon-d1-truncated-2000000.nef");
  // The first file gives three entries (counter, stage, final line) at 0 to 2, the second its
  // counter at 3 and a stage line at 4, so its failure stands at 5. The third may log more stages,
  // hence back() for its final line.
  EXPECT_EQ(log[5], meldungen[1]);
  EXPECT_EQ(log.back(), meldungen[2]);
  // The console: the same lines with the prefix, counters included.
  EXPECT_NE(konsole.find("[quorvel] " + meldungen[1] + "\n"), std::string::npos);
  EXPECT_EQ(konsole.rfind("[quorvel] [1/3] nikon-d1-synthetic-64x48.nef\n", 0), 0u) << konsole;
  EXPECT_EQ(ergebnis.konvertiert, 2);
  EXPECT_EQ(ergebnis.fehler, 1);
  EXPECT_EQ(ergebnis.fehlgeschlagen, std::vector<std::string>{"nikon-d1-truncated-2000000.nef"});
  EXPECT_EQ(zusammenfassung(ergebnis), "2 konvertiert, 1 Fehler");
}

// The stages' notices reach the window's log as well as the console.
TEST_F(Konvertieren, NoticesReachTheLog) {
  std::vector<std::string> log;
  Optionen o;
  o.progress = [&](const std::string& t) { log.push_back(t); };
  TempOrdner quelle;
  // The raw file is copied under a name of its own; its EXIF carries orientation 6, which the
  // decoder does not report, and this is what triggers the notice.
  test::datei_schreiben(quelle / "kaputt.nef", test::datei_lesen(rohdatei("nikon-d1-synthetic-1024x680-orientation6-hidden.nef")));
  testing::internal::CaptureStdout();
  const auto [pfad, meldung] = konvertieren(quelle / "kaputt.nef", ziel.pfad(), o);
  const std::string konsole = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pfad.has_value()) << meldung;
  // The log is searched for an entry equal to this whole text: unlike a stage line, the notice has
  // no file name in front. The console line differs by its prefix.
  const std::string hinweis = "Ausrichtung 6 aus dem EXIF nachgeholt (LibRaw meldete keine Drehung).";
  EXPECT_NE(std::find(log.begin(), log.end(), hinweis), log.end());
  EXPECT_NE(konsole.find("[quorvel] " + hinweis + "\n"), std::string::npos) << konsole;
}

// Raw files are converted whatever the case of their extension; any other file is skipped with
// its reason and a path that is not there fails: nothing is dropped in silence.
TEST_F(Konvertieren, OnlyRawFilesAreConvertedAndEveryOtherPathIsAnswered) {
  TempOrdner quelle;
  std::filesystem::copy_file(rohdatei(KLEIN), quelle / "GROSS.NEF");
  // The content is a readable raw file, so skipping it can only come from the extension, not from
  // a failed decode.
  std::filesystem::copy_file(rohdatei(KLEIN), quelle / "bild.dng");
  set_sprache("en");
  testing::internal::CaptureStdout();
  const BatchErgebnis e = batch({(quelle / "bild.dng").string(), (quelle / "ohne").string(),
                                 (quelle / "GROSS.NEF").string()}, ziel.pfad(), {});
  testing::internal::GetCapturedStdout();
  set_sprache("de");
  ASSERT_EQ(e.meldungen.size(), 3u);
  EXPECT_EQ(e.meldungen[0], "bild.dng: skipped, not a NEF or NRW file");
  EXPECT_EQ(e.meldungen[1].rfind("ohne: ERROR - NEF not readable (No such file or directory)", 0), 0u) << e.meldungen[1];
  EXPECT_EQ(e.meldungen[2].rfind("GROSS_4k.jpg: 64x48", 0), 0u) << e.meldungen[2];
  // Three paths, three outcomes: one converted, one failed, one skipped. The .dng file counts in
  // both uebersprungen and nicht_raw, so adding all four numbers would count it twice.
  EXPECT_EQ(e.konvertiert, 1);
  EXPECT_EQ(e.fehler, 1);
  EXPECT_EQ(e.uebersprungen, 1);
  EXPECT_EQ(e.nicht_raw, 1);
  EXPECT_EQ(dateien_in(ziel.pfad()), std::vector<std::string>{"GROSS_4k.jpg"});
}

// The message repeats the requested 150, while the encoder works at 100, the top of libjpeg's
// scale. Both halves are checked, the first by the text and the second by the quantisation tables.
TEST_F(Konvertieren, NeutralOriginalReportsNoScalingAndTheRequestedQuality) {
  Optionen o;
  o.hdr_modus = HdrModus::neutral;
  o.groessen_modus = GroessenModus::original;
  o.qualitaet = 150;
  testing::internal::CaptureStdout();
  const auto [pfad, meldung] = konvertieren(rohdatei(LANDSCHAFT), ziel.pfad(), o);
  const std::string konsole = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pfad.has_value()) << meldung;
  EXPECT_EQ(pfad->filename(), "nikon-d1-synthetic-1024x680_4k.jpg");
  EXPECT_EQ(meldung.rfind("nikon-d1-synthetic-1024x680_4k.jpg: 1024x680, Q150 4:4:4, neutral, ", 0), 0u);
  // The stage line for scaling must be absent when the original size is kept; the 24-megapixel
  // test looks for the same word to prove that it does appear when scaling happens.
  EXPECT_EQ(konsole.find("Skaliere"), std::string::npos);
  const auto d = test::jpeg_dekodieren(test::datei_lesen(*pfad));
  // At libjpeg quality 100 every quantisation step is 1, the finest there is, so a single larger
  // entry would reveal a lower quality.
  for (const auto& t : d.quanttabellen)
    for (auto v : t) EXPECT_EQ(v, 1);  // encoded at 100
}

TEST_F(Konvertieren, NefAndNrwOfTheSameStemKeepBothOutputs) {
  TempOrdner quelle;
  std::filesystem::copy_file(rohdatei(KLEIN), quelle / "bild.nef");
  std::filesystem::copy_file(rohdatei(LANDSCHAFT), quelle / "bild.nrw");
  testing::internal::CaptureStdout();
  batch({(quelle / "bild.nef").string(), (quelle / "bild.nrw").string()}, ziel.pfad(), {});
  testing::internal::GetCapturedStdout();
  // "bild_4k-2.jpg" sorts first because '-' comes before '.' in the character codes.
  EXPECT_EQ(dateien_in(ziel.pfad()), (std::vector<std::string>{"bild_4k-2.jpg", "bild_4k.jpg"}));
  // The widths show which input went where: the first file of the batch keeps the plain name (64),
  // the later one gets the counter (1024).
  EXPECT_EQ(test::jpeg_dekodieren(test::datei_lesen(ziel / "bild_4k.jpg")).breite, 64);
  EXPECT_EQ(test::jpeg_dekodieren(test::datei_lesen(ziel / "bild_4k-2.jpg")).breite, 1024);
}

TEST_F(Konvertieren, FailureLeavesAnEarlierOutputIntactAndNoTemporaryFile) {
  TempOrdner quelle;
  std::filesystem::copy_file(rohdatei(ABGESCHNITTEN), quelle / "bild.nef");
  // Five bytes that only begin like a JPEG. They are never decoded, just compared, so any rewrite
  // of the earlier output would show.
  const std::vector<std::uint8_t> alt = {0xFF, 0xD8, 'a', 'l', 't'};
  test::datei_schreiben(ziel / "bild_4k.jpg", alt);
  testing::internal::CaptureStdout();
  const auto [pfad, meldung] = konvertieren(quelle / "bild.nef", ziel.pfad(), {});
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pfad.has_value());
  EXPECT_EQ(test::datei_lesen(ziel / "bild_4k.jpg"), alt);
  // An exact list, so a temporary file left beside the old output would fail the test too.
  EXPECT_EQ(dateien_in(ziel.pfad()), std::vector<std::string>{"bild_4k.jpg"});
}

TEST_F(Konvertieren, UnusableTargetFolderFailsTheFileWithTheSystemsWords) {
  // A regular file takes the place of the parent folder, so the folder "unter" cannot be created
  // beneath it.
  test::datei_schreiben(ziel / "datei", {1});
  testing::internal::CaptureStdout();
  const auto [pfad, meldung] = konvertieren(rohdatei(KLEIN), ziel / "datei" / "unter", {});
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pfad.has_value());
  EXPECT_EQ(meldung.rfind("nikon-d1-synthetic-64x48.nef: FEHLER - ", 0), 0u) << meldung;
  // The system's reason in the run's language.
  EXPECT_NE(meldung.find(": ist kein Ordner"), std::string::npos) << meldung;

  // The second case: the target folder is fine, but a directory already has the output's name. The
  // conversion must fail at putting its result in place and leave that directory standing.
  std::filesystem::create_directories(ziel / "nikon-d1-synthetic-64x48_4k.jpg");
  testing::internal::CaptureStdout();
  const auto [pfad2, meldung2] = konvertieren(rohdatei(KLEIN), ziel.pfad(), {});
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pfad2.has_value()) << meldung2;
  EXPECT_TRUE(std::filesystem::is_directory(ziel / "nikon-d1-synthetic-64x48_4k.jpg"));
  // The two entries are "datei" from the first case and the directory from the second.
  EXPECT_EQ(dateien_in(ziel.pfad()).size(), 2u);  // no temporary file left
}

TEST_F(Konvertieren, FailingProgressCallbackIsIgnored) {
  Optionen o;
  // Throws on each line it is given, so an exception let through at any stage would turn the file
  // into a failure or end the batch.
  o.progress = [](const std::string&) { throw std::runtime_error("log weg"); };
  testing::internal::CaptureStdout();
  const auto meldungen = batch({rohdatei(KLEIN).string()}, ziel.pfad(), o).meldungen;
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(meldungen.size(), 1u);
  EXPECT_EQ(meldungen[0].find("FEHLER"), std::string::npos) << meldungen[0];
}

// A 600 × 400 scene as a PPM: sky and meadow with a white sun and its glow in the upper right.
void sonne_schreiben(const std::filesystem::path& pfad) {
  std::vector<std::uint8_t> ppm;
  const std::string kopf = "P6 600 400 255\n";
  ppm.insert(ppm.end(), kopf.begin(), kopf.end());
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      // Distance from the sun's centre at (450, 100). The glow ends at 60 pixels, that is at row
      // 160, and so never reaches the meadow that starts at row 200.
      const double d = std::hypot(x - 450, y - 100);
      const int g = 60 + 50 * y / 400;
      int r = g, gr = g + 10, b = g + 30;
      // The meadow replaces the sky's colours in the lower half, and the sun is painted after
      // both; in another order the background would cover it.
      if (y >= 200) { r = 40; gr = 70 + 20 * x / 600; b = 30; }
      if (d < 30) { r = gr = b = 255; }
      else if (d < 60) {
        // t runs from 0 at the glow's rim (d = 60) to 1 at the disc (d = 30), where the colour
        // meets the disc's white. Halfway, at d = 45, t is 0.5 and the pixel is (227, 222, 207)
        // after truncation.
        const double t = (60 - d) / 30;
        r = static_cast<int>(200 + 55 * t); gr = static_cast<int>(190 + 65 * t); b = static_cast<int>(160 + 95 * t);
      }
      ppm.insert(ppm.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(gr), static_cast<std::uint8_t>(b)});
    }
  test::datei_schreiben(pfad, ppm);
}

TEST_F(Konvertieren, UltraHdrPrimaryIsThePlainConversionWithAGainMapBehind) {
  TempOrdner quelle;
  sonne_schreiben(quelle / "sonne.ppm");
  if (!test::nef_erzeugen(quelle / "sonne.nef", {"--width", "1024", "--height", "680", "--scene",
                                                 "ppm:" + (quelle / "sonne.ppm").string()}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  set_sprache("en");
  Optionen o;
  testing::internal::CaptureStdout();
  const auto plain = konvertieren(quelle / "sonne.nef", ziel.pfad(), o);
  // Only the HDR mode changes between the two runs, and the suffixes _4k and _uhdr keep both
  // outputs in the same folder for the comparison.
  o.hdr_modus = HdrModus::ultrahdr;
  const auto uhdr = konvertieren(quelle / "sonne.nef", ziel.pfad(), o);
  const std::string konsole = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(plain.first && uhdr.first) << uhdr.second;
  EXPECT_EQ(uhdr.first->filename(), "sonne_uhdr.jpg");
  EXPECT_NE(konsole.find("[quorvel] Computing HDR gain map …"), std::string::npos);
  // The sun stands well above the rest: more than a stop of headroom.
  const auto ev_stelle = uhdr.second.find("Ultra HDR (+");
  ASSERT_NE(ev_stelle, std::string::npos) << uhdr.second;
  // The search text is 12 characters long, so the substring starts right behind the plus sign;
  // stod reads the number there and stops at the first character that does not belong to it.
  EXPECT_GT(std::stod(uhdr.second.substr(ev_stelle + 12)), 1.0) << uhdr.second;

  const auto datei = test::datei_lesen(*uhdr.first);
  const auto primaer = test::jpeg_dekodieren(datei);  // libjpeg stops at the primary's EOI
  EXPECT_EQ(primaer.pixel, test::jpeg_dekodieren(test::datei_lesen(*plain.first)).pixel);
  const std::string gm_xmp = "hdrgm:GainMapMax=";
  const auto soi = std::search(datei.begin() + 2, datei.end(), gm_xmp.begin(), gm_xmp.end());
  ASSERT_NE(soi, datei.end());
  // From the gain map's XMP the search goes back to the nearest start-of-image marker. It always
  // ends, since the file itself begins with one. Were the text found in the primary's own
  // metadata, it would end at 0 and the size checks below would see the primary instead of the
  // map.
  std::size_t karte = static_cast<std::size_t>(soi - datei.begin());
  while (!(datei[karte] == 0xFF && datei[karte + 1] == 0xD8)) --karte;  // the map's SOI
  const auto d = test::jpeg_dekodieren(std::vector<std::uint8_t>(datei.begin() + static_cast<long>(karte), datei.end()));
  // Half of 1024 × 680 in each direction, with one grey channel.
  EXPECT_EQ(d.breite, 512);
  EXPECT_EQ(d.hoehe, 340);
  EXPECT_EQ(d.komponenten, 1);
  set_sprache("de");
}

// The pixel dimensions, orientation and size rules on a full 24 MP camera frame. Slow: the
// sanitizer preset leaves it out, the release preset runs it.
TEST_F(Konvertieren, TwentyFourMegapixelFrameFitsTheScreen) {
  TempOrdner quelle;
  if (!test::nef_erzeugen(quelle / "quer.nef", {"--width", "6048", "--height", "4032", "--scene", "procedural", "--seed", "2"}) ||
      !test::nef_erzeugen(quelle / "hoch.nef", {"--width", "6048", "--height", "4032", "--scene", "procedural", "--seed", "2", "--orientation", "8"}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  // The frame is 3:2. For tv the height limits: 6048 · 2160 / 4032 = 3240. For kante the long side
  // becomes 3840, so the height is 4032 · 3840 / 6048 = 2560. Orientation 8 makes the frame 4032 ×
  // 6048 upright, and a height of 2160 then gives a width of 1440.
  struct { const char* datei; GroessenModus modus; int b, h; } faelle[] = {
      {"quer.nef", GroessenModus::tv, 3240, 2160}, {"quer.nef", GroessenModus::kante, 3840, 2560},
      {"hoch.nef", GroessenModus::tv, 1440, 2160}};
  for (const auto& f : faelle) {
    Optionen o;
    o.groessen_modus = f.modus;
    testing::internal::CaptureStdout();
    // Both quer cases write quer_4k.jpg, the second over the first, so each output is read and
    // checked within its own turn of the loop.
    const auto [pfad, meldung] = konvertieren(quelle / f.datei, ziel.pfad(), o);
    const std::string konsole = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pfad.has_value()) << meldung;
    const auto bytes = test::datei_lesen(*pfad);
    const auto d = test::jpeg_dekodieren(bytes);
    EXPECT_EQ(d.breite, f.b) << f.datei << " " << name(f.modus);
    EXPECT_EQ(d.hoehe, f.h) << f.datei << " " << name(f.modus);
    EXPECT_NE(konsole.find("Skaliere"), std::string::npos);
    auto bild = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    bild->readMetadata();
    Exiv2::ExifData& e = bild->exifData();
    // The pixels are already turned, so the tag must say 1; a kept 8 would make viewers turn the
    // upright picture again.
    EXPECT_EQ(e["Exif.Image.Orientation"].toLong(), 1);
    EXPECT_EQ(e["Exif.Photo.PixelXDimension"].toLong(), f.b);
    EXPECT_EQ(e["Exif.Photo.PixelYDimension"].toLong(), f.h);
    EXPECT_EQ(e["Exif.Image.Make"].toString(), "NIKON CORPORATION");
  }
}

// A batch with several files in flight says and writes what it says and writes one file after
// another: the window's events and the console's lines in the same order (the seconds aside),
// the same results, the same names (a second file of the same stem gets the counter, the same
// file given twice keeps its name and, with skipping, is skipped the second time) and the same
// bytes, whatever file ends first. The batch mixes small and larger files, a damaged one, a
// missing one and a damaged file of a stem that another file then takes.
struct Flugfall {
  const char* name;
  HdrModus hdr;
  bool ueberspringen;
};
// GoogleTest finds this by argument type and uses it to name the parameter in failure reports;
// without it the struct would be printed as raw bytes.
void PrintTo(const Flugfall& f, std::ostream* os) { *os << f.name; }

class ImFlug : public Konvertieren, public testing::WithParamInterface<Flugfall> {};

TEST_P(ImFlug, SeveralFilesInFlightSayAndWriteWhatOneAfterAnotherDoes) {
  TempOrdner quelle, andere;
  std::filesystem::copy_file(rohdatei(LANDSCHAFT), quelle / "gross.nef");
  std::filesystem::copy_file(rohdatei(KLEIN), andere / "gross.nef");  // the same stem, another file
  std::filesystem::copy_file(rohdatei(ABGESCHNITTEN), quelle / "kaputt.nef");
  std::filesystem::copy_file(rohdatei(KLEIN), andere / "kaputt.nef");  // takes the name the damaged one left
  // The order matters: both gross.nef files share a stem, the damaged kaputt.nef comes before the
  // good one, and the small file appears twice, with other files between, so that its second turn
  // meets an existing output.
  const std::vector<std::string> pfade = {
      (quelle / "gross.nef").string(),  rohdatei(KLEIN).string(),          (andere / "gross.nef").string(),
      (quelle / "kaputt.nef").string(), rohdatei("nikon-d1-12bit-uncompressed.nef").string(),
      (andere / "kaputt.nef").string(), (quelle / "fehlt.nef").string(),   rohdatei(KLEIN).string(),
      rohdatei(LANDSCHAFT).string()};
  struct Lauf {
    std::vector<std::string> ereignisse, konsole;
    BatchErgebnis ergebnis;
    std::map<std::string, std::vector<std::uint8_t>> dateien;
  };
  // The seconds a file took differ from run to run.
  const auto ohne_zeit = [](std::string z) {
    const auto komma = z.rfind(", ");
    if (z.ends_with(" s") && komma != std::string::npos) z.erase(komma);
    return z;
  };
  // One complete run with its own target folder, so no run can skip or replace the outputs of
  // another. The files are read into memory before the folder goes away with the end of the
  // lambda.
  auto laufen = [&](std::size_t bahnen) {
    Lauf l;
    TempOrdner nach;
    Optionen o;
    o.hdr_modus = GetParam().hdr;
    o.ueberspringen = GetParam().ueberspringen;
    // The three callbacks write to one list, so the comparison covers how log lines, beginnings
    // and endings interleave, not only the order within each kind. The list has no lock: the calls
    // must not overlap, even with several lanes.
    o.progress = [&](const std::string& t) { l.ereignisse.push_back("log " + ohne_zeit(t)); };
    o.datei_beginnt = [&](int i, int n, const std::string& name) {
      l.ereignisse.push_back("beginnt " + std::to_string(i) + "/" + std::to_string(n) + " " + name);
    };
    o.datei_fertig = [&](int i, const DateiErgebnis& d) {
      // Only the file name of the output is recorded, because the temporary target folder differs
      // from run to run.
      l.ereignisse.push_back("fertig " + std::to_string(i) + " " + std::to_string(static_cast<int>(d.ausgang)) + " " +
                             d.ausgabe.filename().string() + " " + ohne_zeit(d.zeile));
    };
    testing::internal::CaptureStdout();
    l.ergebnis = _batch(pfade, nach.pfad(), o, bahnen);
    std::istringstream konsole(testing::internal::GetCapturedStdout());
    for (std::string z; std::getline(konsole, z);) l.konsole.push_back(ohne_zeit(z));
    for (auto& m : l.ergebnis.meldungen) m = ohne_zeit(m);
    for (const auto& n : dateien_in(nach.pfad())) l.dateien[n] = test::datei_lesen(nach / n);
    return l;
  };
  // One lane converts file after file, which makes this run the reference for the others.
  const Lauf einzeln = laufen(1);
  ASSERT_EQ(einzeln.ergebnis.meldungen.size(), pfade.size());
  EXPECT_EQ(einzeln.ergebnis.fehler, 2);  // the truncated file and the missing one
  // Guards the reference itself: if the second gross.nef did not get its counter here, equal
  // results below would prove little.
  ASSERT_TRUE(einzeln.dateien.contains("gross_" + std::string(GetParam().hdr == HdrModus::ultrahdr ? "uhdr" : "4k") +
                                       "-2.jpg"));
  for (const std::size_t bahnen : {3, 4}) {
    const Lauf flug = laufen(bahnen);
    const std::string wie = std::to_string(bahnen) + " lanes";
    EXPECT_EQ(flug.ereignisse, einzeln.ereignisse) << wie;
    EXPECT_EQ(flug.konsole, einzeln.konsole) << wie;
    EXPECT_EQ(flug.ergebnis.meldungen, einzeln.ergebnis.meldungen) << wie;
    EXPECT_EQ(flug.ergebnis.konvertiert, einzeln.ergebnis.konvertiert) << wie;
    EXPECT_EQ(flug.ergebnis.uebersprungen, einzeln.ergebnis.uebersprungen) << wie;
    EXPECT_EQ(flug.ergebnis.fehlgeschlagen, einzeln.ergebnis.fehlgeschlagen) << wie;
    // Equal sizes plus every reference name found mean the same set of files. at() throws for a
    // name that is missing, and the comparison inside EXPECT_TRUE keeps whole JPEGs out of the
    // failure text.
    ASSERT_EQ(flug.dateien.size(), einzeln.dateien.size()) << wie;
    for (const auto& [name, bytes] : einzeln.dateien) EXPECT_TRUE(flug.dateien.at(name) == bytes) << wie << ": " << name;
  }
}

// The lambda makes each case's name part of the test name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faelle, ImFlug,
                         testing::Values(Flugfall{"brillant", HdrModus::brillant, false},
                                         Flugfall{"ultrahdr_skipping", HdrModus::ultrahdr, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Stopped while files are in flight (at the first file's announcement, when the three lanes have
// each begun one, or a few more where one ended meanwhile): those begun end with their lines
// and outputs, none is begun after, and the rest are counted as not begun.
TEST_F(Konvertieren, StopWithFilesInFlightEndsThoseBegunAndBeginsNoOther) {
  std::vector<std::string> pfade;
  for (int i = 0; i < 12; ++i) pfade.push_back(rohdatei(LANDSCHAFT).string());
  TempOrdner quelle;
  for (int i = 0; i < 12; ++i) {
    const auto p = quelle / ("bild" + std::to_string(i) + ".nef");
    // Each path is replaced by a copy with its own name, bild0.nef to bild11.nef, so that the
    // outputs need no counters and show which files were converted.
    std::filesystem::copy_file(pfade[static_cast<std::size_t>(i)], p);
    pfade[static_cast<std::size_t>(i)] = p.string();
  }
  // Atomic because the callback sets it while lanes may be reading it; the options share ownership
  // of the flag.
  auto stopp = std::make_shared<std::atomic<bool>>(false);
  Optionen o;
  o.stopp = stopp;
  int begonnen = 0;
  o.datei_beginnt = [&](int i, int, const std::string&) {
    ++begonnen;
    // The index counts from 1, so the stop is requested at the announcement of the very first
    // file.
    if (i == 1) *stopp = true;
  };
  testing::internal::CaptureStdout();
  const BatchErgebnis e = _batch(pfade, ziel.pfad(), o, 3);
  testing::internal::GetCapturedStdout();
  EXPECT_GE(begonnen, 3);
  // Twelve would mean that the stop had no effect. The exact number depends on timing, so the
  // checks below are written in terms of it: with 4 begun, 4 are converted and 8 counted as not
  // begun.
  EXPECT_LT(begonnen, 12);
  EXPECT_EQ(e.konvertiert, begonnen);
  EXPECT_EQ(static_cast<int>(e.meldungen.size()), begonnen);
  EXPECT_EQ(e.nicht_begonnen, 12 - begonnen);
  std::vector<std::string> erwartet;
  // Files are begun in batch order, so the outputs form an unbroken run from bild0: with 4 begun,
  // bild0_4k.jpg to bild3_4k.jpg.
  for (int i = 0; i < begonnen; ++i) erwartet.push_back("bild" + std::to_string(i) + "_4k.jpg");
  EXPECT_EQ(dateien_in(ziel.pfad()), erwartet);
}

}  // namespace
}  // namespace quorvel
