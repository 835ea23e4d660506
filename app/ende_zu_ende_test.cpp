// The real quorvel binary: command line, exit status, messages and files.

#include "testhilfe/testhilfe.h"
#include "texte/utf8.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdlib>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::dateien_in;
using test::quorvel_starten;
using test::rohdatei;
using test::TempOrdner;

// No window system, German unless told otherwise.
const std::vector<std::string> OHNE_ANZEIGE = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                               "LC_ALL", "LC_MESSAGES", "LANG=de_DE.UTF-8"};

// The summary's end: where the outputs went, the folder absolute and with the system's
// separators, as a photographer would type it into a file manager.
std::string nach(const fs::path& ziel) {
  // The leading arrow and the closing newline are part of the result, so a caller can append it to
  // the counts and test with ends_with that nothing is printed after the summary. lexically_normal
  // works on the text alone: it drops "." and ".." parts without looking at the disk or resolving
  // links.
  return " → " + pfad_utf8(fs::absolute(ziel).lexically_normal().make_preferred()) + "\n";
}

// An unknown option ahead of -h still ends with status 2, so a request for help does not hide a
// wrong command line. The long and the short form must print exactly the same text.
TEST(Programm, HelpEndsWithStatusZero) {
  const auto l = quorvel_starten({"--hilfe-gibt-es-nicht", "-h"}, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 2);
  const auto h = quorvel_starten({"--help"}, OHNE_ANZEIGE);
  EXPECT_EQ(h.status, 0);
  // No --de is passed here, so the German wording depends on the language the program picks up
  // from its surroundings.
  EXPECT_NE(h.aus.find("NEF -> JPG, optimiert für 3840x2160 und HDR"), std::string::npos);
  EXPECT_EQ(quorvel_starten({"-h"}, OHNE_ANZEIGE).aus, h.aus);
}

// One command line the program must refuse. The test puts a target folder, and where needed --de,
// in front of argumente and then looks for in_fehlertext in the error output.
struct Aufruf {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> argumente;
  // A fragment, not the whole message. It has to be in the language the case ends up with: German,
  // unless its own arguments hold --en without a later --de.
  const char* in_fehlertext;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Aufruf.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Aufruf& a, std::ostream* os) { *os << a.name; }

class Aufruffehler : public testing::TestWithParam<Aufruf> {};

// Besides the status, this pins down which stream is used: standard output stays empty, while the
// usage line and the reason both go to the error output.
TEST_P(Aufruffehler, EndWithStatusTwoBeforeAnyFileIsTouched) {
  TempOrdner ziel;
  // The subfolder "neu" is deliberately not created. If it exists at the end, the program prepared
  // its target before it had finished checking the arguments.
  std::vector<std::string> a = {"--ziel", (ziel / "neu").string()};
  // German unless the case chooses: Windows takes the language from the user's settings only.
  if (std::find(GetParam().argumente.begin(), GetParam().argumente.end(), "--en") == GetParam().argumente.end())
    a.push_back("--de");
  // The case's arguments come last, so its own switches follow the common ones. For
  // OptionZwischenDateien the line is --ziel, the folder, --de, a.nef, --hdr, neutral, b.nef: only
  // the case's own option stands between the two files, and b.nef is what gets reported.
  a.insert(a.end(), GetParam().argumente.begin(), GetParam().argumente.end());
  const auto l = quorvel_starten(a, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 2);
  EXPECT_EQ(l.aus, "");
  // The same fragment is expected in German and English cases, so the start of the usage line must
  // not be translated.
  EXPECT_NE(l.fehler.find("quorvel [-h]"), std::string::npos) << l.fehler;
  EXPECT_NE(l.fehler.find(GetParam().in_fehlertext), std::string::npos) << l.fehler;
  EXPECT_FALSE(std::filesystem::exists(ziel / "neu"));
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, Aufruffehler,
    testing::Values(
        // Both language switches: the last one counts.
        Aufruf{"EnDannDe", {"--en", "--de", "a.nef", "--hdr", "neutral", "b.nef"}, "Fehler: unbekannte Argumente: b.nef"},
        Aufruf{"OptionZwischenDateien", {"a.nef", "--hdr", "neutral", "b.nef"}, "Fehler: unbekannte Argumente: b.nef"},
        Aufruf{"Mehrdeutig", {"--h", "neutral", "a.nef"}, "mehrdeutig"},
        Aufruf{"FalscheWahl", {"--groesse", "riesig", "a.nef"}, "'riesig'"},
        Aufruf{"KeineZahl", {"--qualitaet", "hoch", "a.nef"}, "'hoch'"},
        Aufruf{"ZielLeer", {"--ziel", "", "a.nef"}, "--ziel erwartet einen nicht leeren Wert"},
        Aufruf{"QualitaetZuHoch", {"--qualitaet", "200", "a.nef"}, "Wert für --qualitaet außerhalb von 60 bis 100: '200'"},
        Aufruf{"QualitaetZuNiedrig", {"--en", "--qualitaet", "20", "a.nef"}, "value for --qualitaet outside 60 to 100: '20'"},
        Aufruf{"SchaerfenZuStark", {"--schaerfen", "0.7", "a.nef"}, "--schaerfen außerhalb von 0 bis 0.6: '0.7'"},
        Aufruf{"SchaerfenNegativ", {"--schaerfen=-0.1", "a.nef"}, "--schaerfen außerhalb von 0 bis 0.6: '-0.1'"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Programm, ConvertsARealNefAndPrintsTheMessageAgain) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ziel;
  // With --groesse original the picture keeps its 2012x1324 pixels, yet the output name still ends
  // in _4k: the suffix does not follow the size.
  const auto l = quorvel_starten({"--de", "--hdr", "neutral", "--groesse", "original", "--ziel",
                                  ziel.pfad().string(), rohdatei("nikon-d1-12bit-uncompressed.nef").string()},
                                 OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0) << l.fehler;
  // Comparing the whole folder listing, and not just looking for the one file, also catches
  // leftovers such as a temporary file.
  EXPECT_EQ(dateien_in(ziel.pfad()), std::vector<std::string>{"nikon-d1-12bit-uncompressed_4k.jpg"});
  // Stops after the treatment, so whatever the program adds to the line after that is left
  // unchecked.
  const std::string fertig = "nikon-d1-12bit-uncompressed_4k.jpg: 2012x1324, Q100 4:4:4, neutral, ";
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // be printed before these two lines.
  EXPECT_EQ(l.aus.rfind("[quorvel] [1/1] nikon-d1-12bit-uncompressed.nef\n"
                        "[quorvel] nikon-d1-12bit-uncompressed.nef: RAW entwickeln (16 Bit, linear) …\n", 0), 0u) << l.aus;
  EXPECT_NE(l.aus.find("[quorvel] " + fertig), std::string::npos) << l.aus;
  // The newline directly before the name keeps this from matching the progress line, where
  // "[quorvel] " stands in between.
  EXPECT_NE(l.aus.find("\n" + fertig), std::string::npos) << l.aus;  // printed again by main
  EXPECT_TRUE(l.aus.ends_with("\n1 konvertiert, 0 Fehler" + nach(ziel.pfad()))) << l.aus;  // the summary last
  // Decoding shows that the file is a readable JPEG and not merely present. It must carry a colour
  // profile and exactly one APP1 entry, APP1 being the segment in which JPEG files hold EXIF.
  const auto d = test::jpeg_dekodieren(test::datei_lesen(ziel / "nikon-d1-12bit-uncompressed_4k.jpg"));
  EXPECT_EQ(d.breite, 2012);
  EXPECT_FALSE(d.icc.empty());
  EXPECT_EQ(d.app1.size(), 1u);
}

// Without --fehlerstatus a failure shows only in the output, never in the status, even when
// nothing was converted. One input is cut off after its first bytes, the other does not exist;
// each must get its own line with a reason.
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
  // The missing input's path lies in the target folder too, so an empty listing also shows that
  // nothing was created under that name.
  EXPECT_TRUE(dateien_in(ziel.pfad()).empty());
}

// Each orientation is converted twice, from a file that hides it and from one that states it
// openly, and the second result is the reference for the first. The size alone could not tell 6
// from 8, since both turn 1024x680 into 680x1024; only comparing the pixels shows a turn in the
// wrong direction.
TEST(Programm, HiddenOrientationComesOutUprightWithTheNotice) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  for (const char* ori : {"6", "8"}) {
    TempOrdner ziel;
    const std::string name = std::string("nikon-d1-synthetic-1024x680-orientation") + ori;
    const auto versteckt = quorvel_starten({"--de", "--ziel", ziel.pfad().string(), rohdatei(name + "-hidden.nef").string()}, OHNE_ANZEIGE);
    const auto offen = quorvel_starten({"--de", "--ziel", ziel.pfad().string(), rohdatei(name + ".nef").string()}, OHNE_ANZEIGE);
    EXPECT_NE(versteckt.aus.find(std::string("[quorvel] Ausrichtung ") + ori + " aus dem EXIF nachgeholt"), std::string::npos);
    // The notice belongs to the hidden case alone. A file whose orientation is read in the normal
    // way must not mention it.
    EXPECT_EQ(offen.aus.find("Ausrichtung"), std::string::npos);
    const auto a = test::jpeg_dekodieren(test::datei_lesen(ziel / (name + "-hidden_4k.jpg")));
    const auto b = test::jpeg_dekodieren(test::datei_lesen(ziel / (name + "_4k.jpg")));
    EXPECT_EQ(a.breite, 680);
    EXPECT_EQ(a.hoehe, 1024);
    // Must be an ASSERT, because the loop below indexes b with a's size.
    ASSERT_EQ(a.pixel.size(), b.pixel.size());
    double abweichung = 0;
    for (std::size_t i = 0; i < a.pixel.size(); ++i) abweichung += std::abs(a.pixel[i] - b.pixel[i]);
    // The mean difference per colour value, not the largest one. For 680 x 1024 x 3 = 2088960
    // values the sum may reach just under 1044480, so small rounding differences pass while a
    // picture turned the other way does not.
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
  // Three times -s prints bare values without tag names, and -n prints numbers instead of
  // descriptions, so the output is one value per line in the order the tags are asked for. The
  // paths are in single quotes for the shell.
  const std::string befehl = "exiftool -s -s -s -n -Orientation -Artist -GPSAltitude -ExifImageWidth "
                             "-ExifImageHeight -Make -ICC_Profile:ProfileDescription '" + jpg.string() +
                             "' > '" + (ziel / "exif.txt").string() + "'";
  ASSERT_EQ(std::system(befehl.c_str()), 0);
  const auto b = test::datei_lesen(ziel / "exif.txt");
  // The whole output is compared, so a tag that is missing loses its line and fails the test. The
  // first value, 1, is the orientation for a picture that needs no turning.
  EXPECT_EQ(std::string(b.begin(), b.end()),
            "1\nErika Mustermann\n2962\n1024\n680\nNIKON CORPORATION\nsRGB built-in\n");
}

// Folder and file names beyond any code page: umlauts, CJK, in the input and the target.
TEST(Programm, ConvertsInFoldersNamedWithUmlautsAndCjk) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ort;
  const std::filesystem::path quelle = ort / "Südtirol 東京", ziel = ort / "Ziel ä 東京";
  // Only the source folder is created here. The target does not exist yet, so the program has to
  // create it under its non-ASCII name.
  std::filesystem::create_directories(quelle);
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / utf8_pfad("Grüße ß.nef"));
  const auto l = quorvel_starten({"--en", "--ziel", pfad_utf8(ziel), pfad_utf8(quelle / utf8_pfad("Grüße ß.nef"))},
                                 OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_NE(l.aus.find("\nGrüße ß_4k.jpg: 64x48"), std::string::npos) << l.aus;
  EXPECT_EQ(dateien_in(ziel), std::vector<std::string>{"Grüße ß_4k.jpg"});
  // Run again: the earlier output is replaced in place.
  EXPECT_EQ(quorvel_starten({"--ziel", pfad_utf8(ziel), pfad_utf8(quelle / utf8_pfad("Grüße ß.nef"))}, OHNE_ANZEIGE).status, 0);
  // Still exactly one file, so the second run neither chose a different name nor left anything
  // beside the first output.
  EXPECT_EQ(dateien_in(ziel), std::vector<std::string>{"Grüße ß_4k.jpg"});
}

// "--vers" shows that an unambiguous beginning of an option is accepted. Because the output must
// match in full, a.nef gets no line of its own: the version ends the run before any file is looked
// at. The expected text has to change together with the program's version.
TEST(Programm, VersionPrintsNameAndVersion) {
  for (const std::vector<std::string>& argumente :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--vers", "a.nef"}}) {
    const auto l = quorvel_starten(argumente, OHNE_ANZEIGE);
    EXPECT_EQ(l.status, 0) << argumente.front() << ": " << l.fehler;
    EXPECT_EQ(l.aus, "Quorvel 1.1\n") << argumente.front() << ": " << l.fehler;
  }
}

// --fehlerstatus: status 1 as soon as one file failed; without it 0 as always. The summary
// counts in the chosen language.
TEST(Programm, FailureStatusAndSummary) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner ziel;
  const std::vector<std::string> dateien = {rohdatei("nikon-d1-synthetic-64x48.nef").string(),
                                            rohdatei("nikon-d1-truncated-2000000.nef").string()};
  // The cases share one target folder, so the later runs write over the output of the first.
  // "--fehler" is a shortened --fehlerstatus and must have the same effect, here with the German
  // summary.
  struct { std::vector<std::string> schalter; int status; const char* summe; } faelle[] = {
      {{"--en"}, 0, "\n1 converted, 1 failed"},
      {{"--en", "--fehlerstatus"}, 1, "\n1 converted, 1 failed"},
      {{"--de", "--fehler"}, 1, "\n1 konvertiert, 1 Fehler"}};
  for (const auto& f : faelle) {
    std::vector<std::string> a = f.schalter;
    a.insert(a.end(), {"--ziel", ziel.pfad().string()});
    a.insert(a.end(), dateien.begin(), dateien.end());
    const auto l = quorvel_starten(a, OHNE_ANZEIGE);
    EXPECT_EQ(l.status, f.status) << f.schalter.back();
    // The summary last, with where the outputs went.
    EXPECT_TRUE(l.aus.ends_with(f.summe + nach(ziel.pfad()))) << l.aus;
  }
  // The switch alone does not change the status: with only the good file the run ends with 0.
  const auto gut = quorvel_starten({"--fehlerstatus", "--ziel", ziel.pfad().string(), dateien[0]}, OHNE_ANZEIGE);
  EXPECT_EQ(gut.status, 0);
}

// --ueberspringen converts only what is new: an output at least as new as its raw file is kept.
TEST(Programm, SkipKeepsUpToDateOutputs) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner quelle, ziel;
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "alt.nef");
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "neu.nef");
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "frisch.nef");
  // Marker content that a real conversion would not produce. Finding it unchanged later means the
  // output was left alone, and finding something else means it was replaced.
  const std::vector<std::uint8_t> alt = {0xFF, 0xD8, 0xFF, 0xD9};
  test::datei_schreiben(ziel / "alt_4k.jpg", alt);    // newer than its raw file: kept
  test::datei_schreiben(ziel / "frisch_4k.jpg", alt);  // older than its raw file: converted
  // The times are set explicitly because files written within the same moment could not be ordered
  // reliably. alt.nef is put two hours back and its output one hour back, so the output is newer
  // by an hour and is kept.
  const auto jetzt = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(quelle / "alt.nef", jetzt - std::chrono::hours(2));
  std::filesystem::last_write_time(ziel / "alt_4k.jpg", jetzt - std::chrono::hours(1));
  std::filesystem::last_write_time(ziel / "frisch_4k.jpg", jetzt - std::chrono::hours(3));
  const auto l = quorvel_starten({"--en", "--ueber", "--ziel", ziel.pfad().string(), (quelle / "alt.nef").string(),
                                  (quelle / "neu.nef").string(), (quelle / "frisch.nef").string()},
                                 OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0);
  EXPECT_NE(l.aus.find("\nalt.nef: skipped, alt_4k.jpg is up to date\n"), std::string::npos) << l.aus;
  // The two converted files are neu.nef, which had no output, and frisch.nef, whose output was out
  // of date; alt.nef is the one skipped.
  EXPECT_TRUE(l.aus.ends_with("\n2 converted, 0 failed, 1 skipped" + nach(ziel.pfad()))) << l.aus;
  EXPECT_EQ(test::datei_lesen(ziel / "alt_4k.jpg"), alt);
  EXPECT_NE(test::datei_lesen(ziel / "frisch_4k.jpg"), alt);
  EXPECT_TRUE(std::filesystem::exists(ziel / "neu_4k.jpg"));
}

// The same raw file and options give the same bytes on every run, Ultra HDR included.
TEST(Programm, SameInputGivesTheSameBytes) {
  // This input carries GPS and artist data, so the comparison covers the EXIF as well as the
  // picture.
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  for (const char* hdr : {"brillant", "ultrahdr"}) {
    TempOrdner a, b;
    const std::string nef = rohdatei("nikon-d1-synthetic-1024x680-gps-artist.nef").string();
    ASSERT_EQ(quorvel_starten({"--hdr", hdr, "--ziel", a.pfad().string(), nef}, OHNE_ANZEIGE).status, 0);
    // Longer than a second, so that a time of day written into the file, even one kept only in
    // whole seconds, would differ between the two runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another second on the clock
    ASSERT_EQ(quorvel_starten({"--hdr", hdr, "--ziel", b.pfad().string(), nef}, OHNE_ANZEIGE).status, 0);
    // The name is taken from the first run because its suffix depends on the treatment. at(0)
    // throws if the folder is empty, instead of reading past the end.
    const auto name = dateien_in(a.pfad()).at(0);
    EXPECT_EQ(test::datei_lesen(a / name), test::datei_lesen(b / name)) << hdr;
  }
}

// A batch decodes the next file while it finishes the current one: the outputs are those of
// single conversions, the lines in the order of the files.
TEST(Programm, BatchGivesTheSameFilesAsSingleRuns) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  // A small file stands between two larger ones, so lines printed simply in the order in which
  // files get done could come out in the wrong order.
  const std::vector<std::string> namen = {"nikon-d1-synthetic-1024x680-gps-artist.nef",
                                          "nikon-d1-synthetic-64x48.nef",
                                          "nikon-d1-synthetic-1024x680-orientation6-hidden.nef"};
  TempOrdner zusammen;
  std::vector<std::string> a = {"--en", "--hdr", "ultrahdr", "--ziel", zusammen.pfad().string()};
  for (const auto& n : namen) a.push_back(rohdatei(n).string());
  const auto l = quorvel_starten(a, OHNE_ANZEIGE);
  ASSERT_EQ(l.status, 0) << l.fehler;
  std::size_t vorher = 0;
  for (const auto& n : namen) {
    const std::string stamm = n.substr(0, n.size() - 4);
    // The search starts at the previous file's match, which is what enforces the order. The
    // newline in front restricts it to the repeated result lines without the "[quorvel] " prefix.
    const std::size_t p = l.aus.find("\n" + stamm + "_uhdr.jpg: ", vorher);
    ASSERT_NE(p, std::string::npos) << l.aus;
    vorher = p;
    TempOrdner einzeln;
    // The single runs leave out --en, so equal bytes also mean that the language of the messages
    // does not reach the files.
    ASSERT_EQ(quorvel_starten({"--hdr", "ultrahdr", "--ziel", einzeln.pfad().string(), rohdatei(n).string()},
                              OHNE_ANZEIGE).status, 0);
    EXPECT_EQ(test::datei_lesen(zusammen / (stamm + "_uhdr.jpg")), test::datei_lesen(einzeln / (stamm + "_uhdr.jpg"))) << n;
  }
}

// What a Z6 III records as "Lossless compressed" (14 bits, black level 1008, 6048 × 4032)
// develops in full size in every treatment, and the grey card stays grey.
TEST(Programm, LosslessZ6IIIDevelopsAtFullSizeInEveryTreatment) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  TempOrdner temp;
  const auto roh = temp / "roh.nef", nef = temp / "DSC_0001.NEF";
  // The input is made on the spot: first a plain NEF of full size, then its lossless re-encoding
  // with 14 bits and black level 1008. If either tool is missing, the test is skipped, not failed.
  if (!test::nef_erzeugen(roh, {"--width", "6048", "--height", "4032", "--model", "NIKON Z6_3"}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  if (!test::nef_verlustfrei(roh, nef, 14, 1008))
    GTEST_SKIP() << "lossless re-encoder not available beside " QUORVEL_MAKE_NEF;
  for (const char* hdr : {"brillant", "ultrahdr", "neutral"}) {
    TempOrdner ziel;
    const auto l = quorvel_starten({"--en", "--hdr", hdr, "--groesse", "original", "--ziel",
                                    ziel.pfad().string(), nef.string()},
                                   OHNE_ANZEIGE);
    ASSERT_EQ(l.status, 0) << l.fehler;
    // hdr is compared with a std::string because == between two C strings would compare addresses
    // instead of text.
    const std::string name = std::string("DSC_0001_") + (hdr == std::string("ultrahdr") ? "uhdr" : "4k") + ".jpg";
    EXPECT_NE(l.aus.find(name + ": 6048x4032, Q100 4:4:4"), std::string::npos) << hdr << l.aus;
    const auto bild = test::jpeg_dekodieren(test::datei_lesen(ziel / name));
    // Both sizes must be asserted before the pixels are read, since the index below takes 6048 as
    // the row length.
    ASSERT_EQ(bild.breite, 6048) << hdr;
    ASSERT_EQ(bild.hoehe, 4032) << hdr;
    // The middle of the grey card (the generator's layout for a 3:2 frame).
    const std::size_t x = static_cast<std::size_t>((0.18 - 0.75 + 0.75) * 4032);
    // For 4032 rows this gives 0.825 x 4032 = 3326, and the column is 0.18 x 4032 = 725, both
    // rounded down. The square of ten pixels to each side therefore stays well inside the picture.
    const std::size_t y = static_cast<std::size_t>(0.825 * 4032);
    // Holds the mean of red, green and blue over 21 x 21 = 441 pixels; averaging keeps noise and
    // JPEG artefacts from deciding the result.
    double p[3] = {};
    for (std::size_t yy = y - 10; yy <= y + 10; ++yy)
      for (std::size_t xx = x - 10; xx <= x + 10; ++xx)
        for (std::size_t c = 0; c < 3; ++c) p[c] += bild.pixel[(yy * 6048 + xx) * 3 + c] / 441.0;
    // Grey means that red and blue agree with green, whatever the brightness, which may differ
    // between treatments. A black picture would pass this as well, and the lower limit for green
    // below rules that out.
    EXPECT_NEAR(p[0], p[1], 1.5) << hdr;
    EXPECT_NEAR(p[2], p[1], 1.5) << hdr;
    EXPECT_GT(p[1], 60) << hdr;
  }
}

// Every argument gets an answer: a folder converts the raw files directly in it (by name),
// anything else says what became of it; with --fehlerstatus a skipped argument counts as failed.
struct Argumentfall {
  const char* name;
  // "KARTE", "LEER", "NOTIZ", "FEHLT", "MUSTER" and "KEIN_TREFFER" stand for the paths
  std::vector<std::string> argumente;
  // These are fragments, not necessarily whole lines. A summary is given only up to its arrow,
  // because the folder that follows is a new temporary one on each run.
  std::vector<std::string> zeilen;     // lines the output must hold, in this order
  int status;
  // The complete listing of the target folder, in name order; an empty list means that nothing may
  // have been written.
  std::vector<std::string> ausgaben;
};
void PrintTo(const Argumentfall& f, std::ostream* os) { *os << f.name; }

class Argumente : public testing::TestWithParam<Argumentfall> {};

// Builds a small card with raw files, a subfolder and a text file, replaces the placeholders of
// the case with real paths, and checks status, lines and outputs of a single run.
TEST_P(Argumente, EachGetsItsLine) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const Argumentfall& f = GetParam();
  TempOrdner quelle, ziel;
  std::filesystem::create_directories(quelle / "card" / "DCIM" / "100NIKON");
  std::filesystem::create_directories(quelle / "leer");
  // DSC_0002 is created before DSC_0001, and the two extensions differ in case, so neither the
  // order of creation nor the spelling of the extension may decide the order or the choice.
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "card" / "DCIM" / "DSC_0002.NEF");
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "card" / "DCIM" / "DSC_0001.nef");
  // One level deeper than the folder that is passed. It must not show up in any listing, since
  // only files directly in the folder are converted.
  std::filesystem::copy_file(rohdatei("nikon-d1-synthetic-64x48.nef"), quelle / "card" / "DCIM" / "100NIKON" / "DSC_0003.NEF");
  // A text file inside a folder is passed over without a line or a count. The one beside the card
  // is named as an argument itself and so gets its "skipped" line.
  test::datei_schreiben(quelle / "card" / "DCIM" / "notes.txt", {'x'});
  test::datei_schreiben(quelle / "notes.txt", {'x'});
  std::vector<std::string> a = {"--en", "--ziel", ziel.pfad().string()};
  for (const auto& arg : f.argumente) {
    // The table is built before the temporary folder exists, so its entries can only name a path
    // symbolically. Anything that is not a placeholder, such as --fehlerstatus, is passed on
    // unchanged.
    if (arg == "KARTE") a.push_back((quelle / "card" / "DCIM").string());
    else if (arg == "LEER") a.push_back((quelle / "leer").string());
    else if (arg == "NOTIZ") a.push_back((quelle / "notes.txt").string());
    else if (arg == "FEHLT") a.push_back((quelle / "fehlt.txt").string());
    else if (arg == "MUSTER") a.push_back((quelle / "card" / "DCIM" / "dsc_000?.NEF").string());
    else if (arg == "KEIN_TREFFER") a.push_back((quelle / "card" / "DSC_9*.nef").string());
    else if (arg == "DATEI_MIT_TRENNER") a.push_back((quelle / "card" / "DCIM" / "DSC_0001.nef").string() + "/");
    else a.push_back(arg);
  }
  const auto l = quorvel_starten(a, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, f.status) << l.aus << l.fehler;
  std::size_t ab = 0;
  for (const auto& zeile : f.zeilen) {
    const std::size_t p = l.aus.find(zeile, ab);
    EXPECT_NE(p, std::string::npos) << "missing or out of order: " << zeile << "\n" << l.aus;
    // Moves on only after a match, so one missing fragment does not spoil the search for those
    // after it; each is still looked for behind the last one found.
    if (p != std::string::npos) ab = p + zeile.size();
  }
  EXPECT_EQ(dateien_in(ziel.pfad()), f.ausgaben);
}

// In KarteUndNotiz the skipped note is reported before the first conversion, and the counter runs
// to 2, not 3, because it counts raw files only. A path that does not exist is a failure, not a
// skip, even with an extension that is not a raw file's.
INSTANTIATE_TEST_SUITE_P(
    Faelle, Argumente,
    testing::Values(
        Argumentfall{"KarteUndNotiz", {"--fehlerstatus", "KARTE", "NOTIZ"},
                     {"] notes.txt: skipped, not a NEF or NRW file\n", "[1/2] DSC_0001.nef\n", "[2/2] DSC_0002.NEF\n",
                      "\n2 converted, 0 failed, 1 skipped → "},
                     1, {"DSC_0001_4k.jpg", "DSC_0002_4k.jpg"}},
        Argumentfall{"KarteOhneFehlerstatus", {"KARTE", "NOTIZ"}, {"\n2 converted, 0 failed, 1 skipped → "}, 0,
                     {"DSC_0001_4k.jpg", "DSC_0002_4k.jpg"}},
        Argumentfall{"LeererOrdner", {"LEER"}, {"leer: skipped, no NEF/NRW files in this folder\n", "\n0 converted, 0 failed, 1 skipped → "}, 0, {}},
        Argumentfall{"LeererOrdnerMitFehlerstatus", {"--fehlerstatus", "LEER"}, {"leer: skipped, no NEF/NRW files"}, 1, {}},
        Argumentfall{"NurNotiz", {"NOTIZ"}, {"notes.txt: skipped, not a NEF or NRW file\n", "\n0 converted, 0 failed, 1 skipped → "}, 0, {}},
        Argumentfall{"FehltMitFehlerstatus", {"--fehlerstatus", "FEHLT"}, {"\nfehlt.txt: ERROR - ", "\n0 converted, 1 failed → "}, 1, {}},
        // A wildcard that reaches the program: Windows' cmd.exe leaves it to the program, which
        // expands it; elsewhere the shell has expanded it already, and one that matched nothing
        // stays as it is.
#if defined(_WIN32)
        Argumentfall{"Muster", {"MUSTER"}, {"[1/2] DSC_0001.nef\n", "[2/2] DSC_0002.NEF\n", "\n2 converted, 0 failed → "}, 0,
                     {"DSC_0001_4k.jpg", "DSC_0002_4k.jpg"}},
#endif
        // A separator left behind a file's name is ignored.
        Argumentfall{"DateiMitTrenner", {"DATEI_MIT_TRENNER"}, {"[1/1] DSC_0001.nef\n", "\n1 converted, 0 failed → "}, 0,
                     {"DSC_0001_4k.jpg"}},
        Argumentfall{"MusterOhneTreffer", {"--fehlerstatus", "KEIN_TREFFER", "NOTIZ"},
                     {"DSC_9*.nef: ERROR - no file matches this pattern\n", "\n0 converted, 1 failed, 1 skipped → "}, 1, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Programm, KommandozeileWithoutFilesAndWithoutDisplaySaysWhatToDo) {
  // On Windows the test runs have no desktop either (Wine without an X server).
  const auto l = quorvel_starten({"--de", "--hdr", "neutral"}, OHNE_ANZEIGE);
  // Only a status other than 0 is required here, not a particular one; the message must name both
  // the missing graphical interface and the command line as the way out.
  EXPECT_NE(l.status, 0);
  EXPECT_NE(l.fehler.find("grafische Oberfläche"), std::string::npos) << l.fehler;
  EXPECT_NE(l.fehler.find("Kommandozeile"), std::string::npos) << l.fehler;
}


#if defined(_WIN32)
// In a console window the program's text shows right, umlauts and "…" included, whatever the
// console's code page, and the code page is the one it was before; read back from the
// console's own buffer. Redirected, the same text arrives as UTF-8 bytes.
TEST(Programm, WindowsConsoleWindowShowsUmlautsAndKeepsItsCodePage) {
  TempOrdner ziel;
  const std::string name = "Frühling – ….nef";
  const std::string zeile = name + ": FEHLER - ";
  // The file does not exist, so its failure line repeats the name with umlaut, dash and ellipsis.
  // This first run is redirected and checks the UTF-8 bytes.
  const auto umgeleitet = quorvel_starten({"--de", "--ziel", ziel.pfad().string(), (ziel / name).string()});
  EXPECT_NE(umgeleitet.aus.find("\n" + zeile), std::string::npos) << umgeleitet.aus;

  // A console window of the test's own, on code page 850 as a German cmd.exe has it.
  // (AllocConsole points the standard handles at the new console; they are put back after.)
  const HANDLE std_ein = GetStdHandle(STD_INPUT_HANDLE), std_aus = GetStdHandle(STD_OUTPUT_HANDLE),
               std_fehler = GetStdHandle(STD_ERROR_HANDLE);
  // A process can be attached to only one console at a time, so the current one has to be given up
  // before AllocConsole can succeed.
  FreeConsole();
  if (!AllocConsole() || GetConsoleOutputCP() == 0) {
    FreeConsole();
    SetStdHandle(STD_INPUT_HANDLE, std_ein);
    SetStdHandle(STD_OUTPUT_HANDLE, std_aus);
    SetStdHandle(STD_ERROR_HANDLE, std_fehler);
    GTEST_SKIP() << "no console window can be opened here (Wine without a display: scripts/windows "
                    "--test runs this test once more on a virtual screen)";
  }
  // Code page 850 has neither the en dash nor the ellipsis, so text squeezed through it could not
  // be read back correctly.
  SetConsoleOutputCP(850);
  // TRUE makes the handles inheritable. Together with the TRUE passed to CreateProcessW it lets
  // the program write to this console; either one alone would not be enough.
  SECURITY_ATTRIBUTES erben{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // CONOUT$ opens the screen buffer of the new console whatever the standard handles point to.
  // Read access is needed as well, because the contents are read back through the same handle.
  const HANDLE aus = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &erben, OPEN_EXISTING, 0, nullptr);
  const HANDLE ein = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &erben, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = ein;
  start.hStdOutput = aus;
  start.hStdError = aus;
  // Not const, because CreateProcessW may modify the command line it is given. Each path is
  // quoted, as the file name contains spaces.
  std::wstring befehl = L"\"" + std::filesystem::path(QUORVEL_BINARY).wstring() + L"\" --de --ziel \"" +
                        ziel.pfad().wstring() + L"\" \"" + (ziel / name).wstring() + L"\"";
  PROCESS_INFORMATION prozess{};
  const bool gestartet = CreateProcessW(nullptr, befehl.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &start, &prozess);
  // Starts with a value other than 0, so that a status that was never fetched cannot pass for
  // success. If the wait runs out after 120 seconds, the code fetched says the process is still
  // active, and that fails too.
  DWORD status = 99;
  std::wstring inhalt;
  if (gestartet) {
    WaitForSingleObject(prozess.hProcess, 120000);
    GetExitCodeProcess(prozess.hProcess, &status);
    CloseHandle(prozess.hProcess);
    CloseHandle(prozess.hThread);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(aus, &info);
    // Room for every cell of the buffer, width times height. The rows are read back to back
    // without line breaks, so a name that wraps at the edge of the window is still found in one
    // piece.
    inhalt.assign(static_cast<std::size_t>(info.dwSize.X) * static_cast<std::size_t>(info.dwSize.Y), L' ');
    DWORD gelesen = 0;
    ReadConsoleOutputCharacterW(aus, inhalt.data(), static_cast<DWORD>(inhalt.size()), COORD{0, 0}, &gelesen);
    inhalt.resize(gelesen);
    while (!inhalt.empty() && inhalt.back() == L' ') inhalt.pop_back();
  }
  // Has to be read while the console is still attached; after FreeConsole there is no code page
  // left to ask for.
  const UINT seite = GetConsoleOutputCP();
  CloseHandle(aus);
  CloseHandle(ein);
  FreeConsole();
  // The standard handles are restored before the first ASSERT, which leaves the test on failure
  // and would otherwise leave them pointing at a console that is gone.
  SetStdHandle(STD_INPUT_HANDLE, std_ein);
  SetStdHandle(STD_OUTPUT_HANDLE, std_aus);
  SetStdHandle(STD_ERROR_HANDLE, std_fehler);
  ASSERT_TRUE(gestartet);
  EXPECT_EQ(status, 0u);
  const std::wstring erwartet = utf8_pfad(zeile).wstring();
  EXPECT_NE(inhalt.find(erwartet), std::wstring::npos) << pfad_utf8(std::filesystem::path(inhalt));
  EXPECT_EQ(seite, 850u);
}
#endif

}  // namespace
}  // namespace quorvel
