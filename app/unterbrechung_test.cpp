// Nothing lost, nothing stuck: name collisions in a batch, interruptions during a write and
// their leftovers, a closed output pipe, running out of memory, a missing home and display,
// control characters in names and orientation values LibRaw misreads.

#include "app/konvertieren.h"
#include "app/plattform.h"
#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <csignal>
#if defined(_WIN32)
#include <windows.h>
#else
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::vector<std::string>& UMGEBUNG = test::OHNE_ANZEIGE_EN;
const char* const KLEIN = "nikon-d1-synthetic-64x48.nef";
const char* const LANDSCHAFT = "nikon-d1-synthetic-1024x680.nef";

bool enthaelt(const std::string& text, const std::string& teil) {
  return text.find(teil) != std::string::npos;
}

[[maybe_unused]] std::vector<std::string> temporaere(const fs::path& ordner) {
  std::vector<std::string> t;
  for (const auto& n : test::dateien_in(ordner))
    if (n.starts_with(".quorvel-")) t.push_back(n);
  return t;
}

class Batch : public testing::Test {
 protected:
  void SetUp() override { QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN(); }
  test::TempOrdner quelle, ziel;
};

TEST_F(Batch, SameOutputNameGetsACounterAndEarlierRunsAreReplaced) {
  fs::create_directories(quelle / "karte1");
  fs::create_directories(quelle / "karte2");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "karte1" / "DSC_0001.NEF");
  fs::copy_file(test::rohdatei(LANDSCHAFT), quelle / "karte2" / "DSC_0001.NEF");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "karte2" / "dsc_0001.nrw");
  const std::vector<std::string> a = {"--ziel", ziel.pfad().string(),
                                      (quelle / "karte1" / "DSC_0001.NEF").string(),
                                      (quelle / "karte2" / "DSC_0001.NEF").string(),
                                      (quelle / "karte2" / "dsc_0001.nrw").string(),
                                      // the same file again keeps its own name
                                      (quelle / "karte2" / "DSC_0001.NEF").string()};
  for (int lauf = 0; lauf < 2; ++lauf) {
    const auto l = test::quorvel_starten(a, UMGEBUNG);
    EXPECT_EQ(l.status, 0);
    EXPECT_TRUE(enthaelt(l.aus, "\nDSC_0001_4k.jpg: 64x48")) << l.aus;
    EXPECT_TRUE(enthaelt(l.aus, "\nDSC_0001_4k-2.jpg: 1024x680")) << l.aus;
    EXPECT_TRUE(enthaelt(l.aus, "\ndsc_0001_4k-3.jpg: 64x48")) << l.aus;
    // The second run replaces the first run's files instead of counting on.
    EXPECT_EQ(test::dateien_in(ziel.pfad()),
              (std::vector<std::string>{"DSC_0001_4k-2.jpg", "DSC_0001_4k.jpg", "dsc_0001_4k-3.jpg"}));
  }
  EXPECT_EQ(test::jpeg_dekodieren(test::datei_lesen(ziel / "DSC_0001_4k-2.jpg")).breite, 1024);
}

TEST_F(Batch, AFailedFileLeavesItsNameToTheNext) {
  test::datei_schreiben(quelle / "bild.nef", {'M', 'M', 0, 42});
  fs::copy_file(test::rohdatei(KLEIN), quelle / "bild.nrw");
  const auto l = test::quorvel_starten(
      {"--ziel", ziel.pfad().string(), (quelle / "bild.nef").string(), (quelle / "bild.nrw").string()},
      UMGEBUNG);
  EXPECT_EQ(test::dateien_in(ziel.pfad()), std::vector<std::string>{"bild_4k.jpg"}) << l.aus;
}

// An earlier output held open by another program (a picture viewer on Windows, which keeps
// others from replacing the file): that file fails with the system's words for a file in use,
// not only "Access denied", its earlier output stays as it was, no temporary file is left, and
// the batch goes on.
TEST_F(Batch, OutputHeldOpenElsewhereStaysAndTheBatchGoesOn) {
#if !defined(_WIN32)
  GTEST_SKIP() << "POSIX systems replace a file that another program has open";
#else
  fs::copy_file(test::rohdatei(KLEIN), quelle / "a.nef");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "b.nef");
  ASSERT_EQ(test::quorvel_starten({"--ziel", ziel.pfad().string(), (quelle / "a.nef").string()}, UMGEBUNG).status, 0);
  const Bytes vorher = test::datei_lesen(ziel / "a_4k.jpg");
  const HANDLE offen = CreateFileW((ziel / "a_4k.jpg").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(offen, INVALID_HANDLE_VALUE);
  // Without sharpening the new output differs from the one held open, so a replaced file shows.
  const auto l = test::quorvel_starten({"--ziel", ziel.pfad().string(), "--schaerfen", "0",
                                        (quelle / "a.nef").string(), (quelle / "b.nef").string()},
                                       UMGEBUNG);
  CloseHandle(offen);
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(enthaelt(l.aus, "\na.nef: ERROR - " + (ziel / "a_4k.jpg").string() + ": " +
                                   windows_fehlertext(ERROR_SHARING_VIOLATION) + "\n"))
      << l.aus;
  EXPECT_TRUE(enthaelt(l.aus, "\nb_4k.jpg: 64x48")) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), (std::vector<std::string>{"a_4k.jpg", "b_4k.jpg"}));
  EXPECT_EQ(test::datei_lesen(ziel / "a_4k.jpg"), vorher);
#endif
}

// Windows gives its error texts in the ANSI code page through the C++ library; the program
// prints UTF-8.
TEST(Systemtext, WindowsWordsComeAsUtf8WithoutTheFullStop) {
#if !defined(_WIN32)
  GTEST_SKIP() << "Windows error codes";
#else
  const std::string voll = windows_fehlertext(ERROR_DISK_FULL, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
  if (voll.starts_with("Windows error")) GTEST_SKIP() << "this system has no German error texts";
  EXPECT_TRUE(enthaelt(voll, "Datentr\xC3\xA4ger")) << voll;
  EXPECT_FALSE(voll.ends_with(".") || voll.ends_with("\n") || voll.ends_with("\r")) << voll;
  EXPECT_EQ(windows_fehlertext(0x2F00BEEFu), "Windows error 788578031");
#endif
}

TEST_F(Batch, UnwritableTargetFailsEveryFileBeforeDeveloping) {
  test::datei_schreiben(quelle / "datei", {1});
  const auto l = test::quorvel_starten({"--ziel", (quelle / "datei" / "unter").string(),
                                        test::rohdatei(KLEIN).string(), test::rohdatei(LANDSCHAFT).string()},
                                       UMGEBUNG);
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(enthaelt(l.aus, "\nnikon-d1-synthetic-64x48.nef: ERROR - ")) << l.aus;
  EXPECT_TRUE(enthaelt(l.aus, "\nnikon-d1-synthetic-1024x680.nef: ERROR - ")) << l.aus;
  EXPECT_TRUE(enthaelt(l.aus, "Not a directory")) << l.aus;
  EXPECT_FALSE(enthaelt(l.aus, "developing RAW")) << l.aus;
}

TEST_F(Batch, ControlCharactersInNamesAreShownEscaped) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
  const std::string namen[] = {"zeile\nbruch.nef", "\x1b[31mrot.nef"};
  std::vector<std::string> a = {"--ziel", ziel.pfad().string()};
  for (const auto& n : namen) {
    fs::copy_file(test::rohdatei(KLEIN), quelle / n);
    a.push_back((quelle / n).string());
  }
  a.push_back((quelle / "fehlt\x07.nef").string());
  const auto l = test::quorvel_starten(a, UMGEBUNG);
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(enthaelt(l.aus, "\nzeile\\nbruch_4k.jpg: 64x48")) << l.aus;
  EXPECT_TRUE(enthaelt(l.aus, "\n\\x1b[31mrot_4k.jpg: 64x48")) << l.aus;
  EXPECT_TRUE(enthaelt(l.aus, "\nfehlt\\x07.nef: ERROR - ")) << l.aus;
  for (const char c : l.aus) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST_F(Batch, ClosedOutputPipeDoesNotStopTheBatch) {
#if defined(_WIN32)
  GTEST_SKIP() << "a POSIX shell pipe; Windows has no SIGPIPE";
#else
  fs::copy_file(test::rohdatei(KLEIN), quelle / "a.nef");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "b.nef");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "c.nef");
  const std::string befehl = "'" QUORVEL_BINARY "' --en --ziel '" + ziel.pfad().string() + "' '" +
                             (quelle / "a.nef").string() + "' '" + (quelle / "b.nef").string() + "' '" +
                             (quelle / "c.nef").string() + "' | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}";
  const auto l = test::programm_starten("/bin/bash", {"-c", befehl});
  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), (std::vector<std::string>{"a_4k.jpg", "b_4k.jpg", "c_4k.jpg"}));
#endif
}

// Leftovers of a process that was killed: removed by the next run into the folder, but never
// the file of a process that still runs.
TEST_F(Batch, NextRunRemovesLeftoversOfEndedProcessesOnly) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs fork for an ended process id";
#else
  const pid_t kind = fork();
  if (kind == 0) _exit(0);
  waitpid(kind, nullptr, 0);  // a process id that has ended
  const std::string tot = ".quorvel-" + std::to_string(kind) + "-12345.tmp";
  const std::string lebt = ".quorvel-" + std::to_string(getpid()) + "-678.tmp";
  test::datei_schreiben(ziel / tot, {1, 2, 3});
  test::datei_schreiben(ziel / lebt, {4, 5, 6});
  test::datei_schreiben(ziel / ".quorvel-555.tmp", {7});  // older naming, written just now
  const auto l = test::quorvel_starten({"--ziel", ziel.pfad().string(), test::rohdatei(KLEIN).string()}, UMGEBUNG);
  EXPECT_EQ(l.status, 0);
  std::vector<std::string> erwartet = {".quorvel-555.tmp", lebt};
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(temporaere(ziel.pfad()), erwartet);
#endif
}

// A signal during the write removes the temporary file before the process ends.
class SignalBeimSchreiben : public testing::TestWithParam<int> {};

TEST_P(SignalBeimSchreiben, LeavesNoTemporaryFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#else
  test::TempOrdner ziel;
  const pid_t kind = fork();
  if (kind == 0) {
    abbruch_behandeln();
    // Large enough that writing and flushing it takes a while.
    const std::vector<std::uint8_t> viel(std::size_t{256} << 20, 0x5A);
    try {
      datei_atomar_schreiben(ziel / "gross.jpg", viel);
    } catch (...) {
    }
    _exit(3);
  }
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporaere(ziel.pfad()).empty() && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_FALSE(temporaere(ziel.pfad()).empty()) << "the write never started";
  kill(kind, GetParam());
  int status = 0;
  waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_TRUE(test::dateien_in(ziel.pfad()).empty());
#endif
}

INSTANTIATE_TEST_SUITE_P(Signale, SignalBeimSchreiben, testing::Values(2, 15, 1),
                         [](const auto& p) { return "Signal" + std::to_string(p.param); });

// The target folder's probe file is a temporary file like any output's: a signal that comes
// while it exists (raised from inside the check, so that it surely does) removes it.
TEST(SignalBeimOrdnerPruefen, LeavesNoProbeFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#else
  test::TempOrdner ziel;
  const pid_t kind = fork();
  if (kind == 0) {
    abbruch_behandeln();
    try {
      ordner_beschreibbar_pruefen(ziel.pfad(), [&] {
        if (temporaere(ziel.pfad()).size() == 1) raise(SIGTERM);
      });
    } catch (...) {
    }
    _exit(3);  // the probe was not there, or the signal did not end the process
  }
  int status = 0;
  waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(test::dateien_in(ziel.pfad()).empty());
#endif
}

TEST(Speicher, TooLittleMemoryFailsOneFileWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(_WIN32)
  GTEST_SKIP() << "needs ulimit";
#else
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner ziel;
  // Enough for the program and the small file, not for developing the real D1 NEF.
  const std::string befehl = "ulimit -v 200000; exec '" QUORVEL_BINARY "' --en --ziel '" +
                             ziel.pfad().string() + "' '" +
                             test::rohdatei("nikon-d1-12bit-uncompressed.nef").string() + "' '" +
                             test::rohdatei(KLEIN).string() + "'";
  const auto l = test::programm_starten("/bin/bash", {"-c", befehl}, UMGEBUNG);
  EXPECT_EQ(l.status, 0) << l.aus << l.fehler;
  EXPECT_TRUE(enthaelt(l.aus, "\nnikon-d1-12bit-uncompressed.nef: ERROR - not enough memory\n")) << l.aus;
  // The batch goes on: the small file gets its line too. Whether it still finds the memory
  // depends on how the address space lies after the failure (thread arenas), so either
  // outcome counts, as long as nothing half-written is left.
  const bool konvertiert = enthaelt(l.aus, "\nnikon-d1-synthetic-64x48_4k.jpg: 64x48");
  EXPECT_TRUE(konvertiert || enthaelt(l.aus, "\nnikon-d1-synthetic-64x48.nef: ERROR - not enough memory\n")) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()),
            konvertiert ? std::vector<std::string>{"nikon-d1-synthetic-64x48_4k.jpg"} : std::vector<std::string>{});
#endif
}

TEST(Umgebung, NoHomeAndNoCurrentFolderStillGiveALinePerFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell";
#else
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner ort;
  // Without HOME the account's home folder is the default target: a name that no photo has.
  const std::string name = "quorvel-test-ohne-heim";
  fs::copy_file(test::rohdatei(KLEIN), ort / (name + ".nef"));
  const std::string befehl = "mkdir weg && cd weg && rmdir ../weg && exec '" QUORVEL_BINARY "' --en '" +
                             (ort / (name + ".nef")).string() + "'";
  auto l = test::programm_starten("/bin/bash", {"-c", "cd '" + ort.pfad().string() + "' && " + befehl},
                                  {"HOME", "DISPLAY", "WAYLAND_DISPLAY", "LANG=en_US.UTF-8"});
  EXPECT_EQ(l.status, 0) << l.fehler;
  EXPECT_TRUE(enthaelt(l.aus, "\n" + name + "_4k.jpg: 64x48")) << l.aus;
  EXPECT_FALSE(enthaelt(l.fehler, "terminate")) << l.fehler;
  if (const passwd* konto = getpwuid(getuid())) {
    const fs::path ziel = fs::path(konto->pw_dir) / "Pictures" / "NEF_4K";
    std::error_code egal;
    fs::remove(ziel / (name + "_4k.jpg"), egal);
    fs::remove(ziel, egal);  // only when empty
    fs::remove(ziel.parent_path(), egal);
  }
#endif
}

TEST(Umgebung, DisplayWithoutServerGivesTheMessageNotAnAbort) {
#if defined(_WIN32)
  GTEST_SKIP() << "X11 and Wayland displays";
#else
  for (const std::vector<std::string>& anzeige :
       {std::vector<std::string>{"DISPLAY=:87", "WAYLAND_DISPLAY"},
        std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY=quorvel-gibt-es-nicht"}}) {
    std::vector<std::string> u = anzeige;
    u.insert(u.end(), {"QT_QPA_PLATFORM", "LANG=de_DE.UTF-8"});
    const auto fenster = test::quorvel_starten({}, u);
    EXPECT_EQ(fenster.status, 1) << fenster.fehler;
    EXPECT_TRUE(enthaelt(fenster.fehler, "grafische Oberfläche")) << fenster.fehler;
    const auto selbst = test::quorvel_starten({"--selbsttest"}, u);
    EXPECT_EQ(selbst.status, 0) << selbst.fehler;
    EXPECT_TRUE(enthaelt(selbst.aus, "LibRaw")) << selbst.aus;
  }
#endif
}

// IFD0 orientation values outside 1…8 mean "normal": the picture is neither turned nor
// mirrored.
TEST(Ausrichtung, ValuesOutsideTheRangeLeaveThePictureAsItIs) {
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner quelle, ziel;
  std::vector<std::string> a = {"--ziel", ziel.pfad().string(), "--hdr", "neutral",
                                test::rohdatei(KLEIN).string()};
  for (const std::uint32_t wert : {0u, 9u, 65535u}) {
    Bytes b = test::datei_lesen(test::rohdatei(KLEIN));
    test::tiff_eintrag_setzen(b, 0, 274, wert);
    const std::string name = "ori" + std::to_string(wert) + ".nef";
    test::datei_schreiben(quelle / name, b);
    a.push_back((quelle / name).string());
  }
  const auto l = test::quorvel_starten(a, UMGEBUNG);
  ASSERT_EQ(l.status, 0);
  const auto gut = test::jpeg_dekodieren(test::datei_lesen(ziel / "nikon-d1-synthetic-64x48_4k.jpg"));
  for (const char* name : {"ori0_4k.jpg", "ori9_4k.jpg", "ori65535_4k.jpg"}) {
    const auto d = test::jpeg_dekodieren(test::datei_lesen(ziel / name));
    EXPECT_EQ(d.breite, 64) << name;
    EXPECT_EQ(d.pixel, gut.pixel) << name;
  }
}

}  // namespace
}  // namespace quorvel
