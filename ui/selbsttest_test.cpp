#include "ui/selbsttest.h"

#include "app/konvertieren.h"
#include "app/plattform.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::quorvel_starten;

const std::vector<std::string> OHNE_ANZEIGE = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// The lens data's line as the program beside its lens data must give it: the lenses counted in
// the data's files here, independently of lensfun.
std::string objektivdaten_erwartet() {
  int n = 0;
  for (const auto& d : std::filesystem::directory_iterator(std::filesystem::path(QUORVEL_QUELLEN) / "daten" / "lensfun")) {
    if (d.path().extension() != ".xml") continue;
    const auto bytes = test::datei_lesen(d.path());
    const std::string text(bytes.begin(), bytes.end());
    for (std::size_t p = 0; (p = text.find("<lens>", p)) != std::string::npos; ++p) ++n;
  }
  const std::string version = objektivdaten_text().substr(0, objektivdaten_text().find(','));
  return version + ", " + std::to_string(n) + " Objektive";
}

TEST(Selbsttest, ReportHasFourFixedGermanLines) {
  EXPECT_EQ(selbsttest_bericht("/opt/quorvel", "0.21.2", "lensfun 0.3.3, 659 Objektive"),
            "Velmarsk QUORVEL 1.1\n  Programmordner: /opt/quorvel\n  LibRaw        : 0.21.2\n"
            "  Objektivdaten : lensfun 0.3.3, 659 Objektive");
  EXPECT_EQ(decoder_text([] { return std::string("0.20.2"); }), "0.20.2");
  EXPECT_EQ(decoder_text([]() -> std::string { throw std::runtime_error("weg"); }),
            "NICHT VERFUEGBAR (std::runtime_error)");
}

TEST(Selbsttest, ProgramPrintsAndStoresTheReportAndIgnoresFiles) {
  const std::filesystem::path ordner = std::filesystem::canonical(QUORVEL_BINARY).parent_path();
  std::filesystem::remove(ordner / "selbsttest.txt");
  for (const char* sprache : {"LANG=de_DE.UTF-8", "LANG=en_US.UTF-8"}) {
    std::vector<std::string> umgebung = OHNE_ANZEIGE;
    umgebung.push_back(sprache);
    const auto l = quorvel_starten({"--en", "gibt-es-nicht.nef", "--selbsttest"}, umgebung);
    EXPECT_EQ(l.status, 0);
    const std::string bericht = selbsttest_bericht(ordner, decoder_version(), objektivdaten_erwartet());
    EXPECT_EQ(l.aus, bericht + "\n");
    const auto datei = test::datei_lesen(ordner / "selbsttest.txt");
#if defined(_WIN32)
    const std::string zeilenende = "\r\n";  // a text file as Windows writes it
#else
    const std::string zeilenende = "\n";
#endif
    std::string erwartet = bericht + "\n";
    for (std::size_t p = 0; (p = erwartet.find('\n', p)) != std::string::npos; p += zeilenende.size())
      erwartet.replace(p, 1, zeilenende);
    EXPECT_EQ(std::string(datei.begin(), datei.end()), erwartet);
  }
}

TEST(Selbsttest, UnwritableProgramFolderChangesOnlyTheFile) {
  test::TempOrdner ordner;
  const std::filesystem::path programm = ordner.pfad() / std::filesystem::path(QUORVEL_BINARY).filename();
  std::filesystem::copy_file(QUORVEL_BINARY, programm);
  // The libraries it loads from its own folder (Windows) go with it.
  for (const auto& d : std::filesystem::directory_iterator(std::filesystem::path(QUORVEL_BINARY).parent_path())) {
    if (d.path().extension() == ".dll") std::filesystem::copy_file(d.path(), ordner.pfad() / d.path().filename());
    if (d.path().filename() == "platforms" || d.path().filename() == "styles")
      std::filesystem::copy(d.path(), ordner.pfad() / d.path().filename(), std::filesystem::copy_options::recursive);
  }
  std::filesystem::create_directory(ordner / "selbsttest.txt");  // refused whoever we are
  // The copy's program folder is the temporary one.
  const auto l = test::programm_starten(programm.string(), {"--selbsttest"}, OHNE_ANZEIGE);
  EXPECT_EQ(l.status, 0);
  // Without its lens data beside it, the copy says so.
  const std::string version = objektivdaten_text().substr(0, objektivdaten_text().find(','));
  const std::string ohne_daten = version + ", keine Objektivdaten gefunden";
  EXPECT_EQ(l.aus, selbsttest_bericht(std::filesystem::canonical(ordner.pfad()), decoder_version(), ohne_daten) + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(ordner / "selbsttest.txt"));
}

}  // namespace

// The report goes beside the program where the folder is the user's, never into one the
// system's package manager owns.
TEST(Selbsttest, NothingIntoTheSystemsFolders) {
  struct Fall {
    const char* ordner;
    bool system;
  };
#if defined(_WIN32)
  for (const Fall& f : {Fall{"C:/Program Files/Quorvel", false}, Fall{"C:/Users/a/AppData/Local/Programs/Quorvel", false}})
#else
  for (const Fall& f : {Fall{"/usr/bin", true}, Fall{"/usr/local/bin", true}, Fall{"/usr/bin/../lib/x", true},
                        Fall{"/opt/quorvel", false}, Fall{"/home/a/quorvel/build/release", false},
                        Fall{"/usrx/bin", false}})
#endif
    EXPECT_EQ(vom_system_verwaltet(f.ordner), f.system) << f.ordner;
}

}  // namespace quorvel
