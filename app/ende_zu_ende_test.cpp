// The real quorvel binary: command line, exit status, messages and files.

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

using test::dateien_in;
using test::quorvel_starten;
using test::rohdatei;
using test::TempOrdner;

// No window system, German unless told otherwise.
const std::vector<std::string> OHNE_ANZEIGE = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                               "LC_ALL", "LC_MESSAGES", "LANG=de_DE.UTF-8"};

TEST(Programm, HelpEndsWithStatusZero) {
  const auto l = quorvel_starten({"--hilfe-gibt-es-nicht", "-h"}, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 2);
  const auto h = quorvel_starten({"--help"}, OHNE_ANZEIGE);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.aus.find("NEF -> JPG, optimiert fuer 3840x2160 und HDR"), std::string::npos);
  EXPECT_EQ(quorvel_starten({"-h"}, OHNE_ANZEIGE).aus, h.aus);
}

struct Aufruf {
  const char* name;
  std::vector<std::string> argumente;
  const char* in_fehlertext;
};
void PrintTo(const Aufruf& a, std::ostream* os) { *os << a.name; }

class Aufruffehler : public testing::TestWithParam<Aufruf> {};

TEST_P(Aufruffehler, EndWithStatusTwoBeforeAnyFileIsTouched) {
  TempOrdner ziel;
  std::vector<std::string> a = {"--ziel", (ziel / "neu").string()};
  a.insert(a.end(), GetParam().argumente.begin(), GetParam().argumente.end());
  const auto l = quorvel_starten(a, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 2);
  EXPECT_EQ(l.aus, "");
  EXPECT_NE(l.fehler.find("quorvel [-h]"), std::string::npos) << l.fehler;
  EXPECT_NE(l.fehler.find(GetParam().in_fehlertext), std::string::npos) << l.fehler;
  EXPECT_FALSE(std::filesystem::exists(ziel / "neu"));
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, Aufruffehler,
    testing::Values(
        Aufruf{"EnUndDe", {"--en", "--de", "a.nef"}, "error: unrecognized arguments: --de"},
        Aufruf{"OptionZwischenDateien", {"a.nef", "--hdr", "neutral", "b.nef"}, "Fehler: unbekannte Argumente: b.nef"},
        Aufruf{"Mehrdeutig", {"--h", "neutral", "a.nef"}, "mehrdeutig"},
        Aufruf{"FalscheWahl", {"--groesse", "riesig", "a.nef"}, "'riesig'"},
        Aufruf{"KeineZahl", {"--qualitaet", "hoch", "a.nef"}, "'hoch'"},
        Aufruf{"ZielLeer", {"--ziel", "", "a.nef"}, "--ziel erwartet einen nicht leeren Wert"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Programm, ConvertsARealNefAndPrintsTheMessageAgain) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ziel;
  const auto l = quorvel_starten({"--hdr", "neutral", "--groesse", "original", "--ziel",
                                  ziel.pfad().string(), rohdatei("nikon-d1-12bit-uncompressed.nef").string()},
                                 OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_EQ(dateien_in(ziel.pfad()), std::vector<std::string>{"nikon-d1-12bit-uncompressed_4k.jpg"});
  const std::string fertig = "nikon-d1-12bit-uncompressed_4k.jpg: 2012x1324, Q100 4:4:4, neutral, ";
  EXPECT_EQ(l.aus.rfind("[quorvel] nikon-d1-12bit-uncompressed.nef: RAW entwickeln (16 Bit, linear) …\n", 0), 0u) << l.aus;
  EXPECT_NE(l.aus.find("[quorvel] " + fertig), std::string::npos) << l.aus;
  EXPECT_NE(l.aus.find("\n" + fertig), std::string::npos) << l.aus;  // printed again by main
  EXPECT_EQ(l.aus.back(), '\n');
  const auto d = test::jpeg_dekodieren(test::datei_lesen(ziel / "nikon-d1-12bit-uncompressed_4k.jpg"));
  EXPECT_EQ(d.breite, 2012);
  EXPECT_FALSE(d.icc.empty());
  EXPECT_EQ(d.app1.size(), 1u);
}

TEST(Programm, EveryFileFailingStillEndsWithStatusZero) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ziel;
  const auto l = quorvel_starten({"--en", "--ziel", ziel.pfad().string(),
                                  rohdatei("nikon-d750-first-128-bytes.nef").string(),
                                  (ziel / "gibt-es-nicht.nef").string()},
                                 OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(l.aus.find("\nnikon-d750-first-128-bytes.nef: ERROR - NEF not readable"), std::string::npos) << l.aus;
  EXPECT_NE(l.aus.find("\ngibt-es-nicht.nef: ERROR - NEF not readable (No such file or directory)"), std::string::npos) << l.aus;
  EXPECT_TRUE(dateien_in(ziel.pfad()).empty());
}

TEST(Programm, HiddenOrientationComesOutUprightWithTheNotice) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  for (const char* ori : {"6", "8"}) {
    TempOrdner ziel;
    const std::string name = std::string("nikon-d1-synthetic-1024x680-orientation") + ori;
    const auto versteckt = quorvel_starten({"--ziel", ziel.pfad().string(), rohdatei(name + "-hidden.nef").string()}, OHNE_ANZEIGE);
    const auto offen = quorvel_starten({"--ziel", ziel.pfad().string(), rohdatei(name + ".nef").string()}, OHNE_ANZEIGE);
    EXPECT_NE(versteckt.aus.find(std::string("[quorvel] Ausrichtung ") + ori + " aus dem EXIF nachgeholt"), std::string::npos);
    EXPECT_EQ(offen.aus.find("Ausrichtung"), std::string::npos);
    const auto a = test::jpeg_dekodieren(test::datei_lesen(ziel / (name + "-hidden_4k.jpg")));
    const auto b = test::jpeg_dekodieren(test::datei_lesen(ziel / (name + "_4k.jpg")));
    EXPECT_EQ(a.breite, 680);
    EXPECT_EQ(a.hoehe, 1024);
    ASSERT_EQ(a.pixel.size(), b.pixel.size());
    double abweichung = 0;
    for (std::size_t i = 0; i < a.pixel.size(); ++i) abweichung += std::abs(a.pixel[i] - b.pixel[i]);
    EXPECT_LT(abweichung / static_cast<double>(a.pixel.size()), 0.5) << ori;
  }
}

TEST(Programm, ExiftoolReadsTheCarriedOverExif) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool not installed";
  TempOrdner ziel;
  const auto l = quorvel_starten({"--ziel", ziel.pfad().string(),
                                  rohdatei("nikon-d1-synthetic-1024x680-gps-artist.nef").string()}, OHNE_ANZEIGE);
  ASSERT_EQ(l.status, 0);
  const auto jpg = ziel / "nikon-d1-synthetic-1024x680-gps-artist_4k.jpg";
  const std::string befehl = "exiftool -s -s -s -n -Orientation -Artist -GPSAltitude -ExifImageWidth "
                             "-ExifImageHeight -Make -ICC_Profile:ProfileDescription '" + jpg.string() +
                             "' > '" + (ziel / "exif.txt").string() + "'";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  const auto b = test::datei_lesen(ziel / "exif.txt");
  EXPECT_EQ(std::string(b.begin(), b.end()),
            "1\nErika Mustermann\n2962\n1024\n680\nNIKON CORPORATION\nsRGB built-in\n");
}

TEST(Programm, KommandozeileWithoutFilesAndWithoutDisplaySaysWhatToDo) {
  const auto l = quorvel_starten({"--hdr", "neutral"}, OHNE_ANZEIGE);
  EXPECT_NE(l.status, 0);
  EXPECT_NE(l.fehler.find("grafische Oberflaeche"), std::string::npos) << l.fehler;
  EXPECT_NE(l.fehler.find("Kommandozeile"), std::string::npos) << l.fehler;
}

}  // namespace
}  // namespace quorvel
