// Running out of memory, end to end: at any large allocation of a 24 MP conversion, under an
// address-space limit, and in a batch whose next file is decoded beside the one being finished;
// and running out of threads or of file mappings.
// The file that cannot be had fails with "not enough memory", the process never ends early,
// nothing half-written is left, and the batch goes on.

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& UMGEBUNG = test::OHNE_ANZEIGE_EN;
const char* const KLEIN = "nikon-d1-synthetic-64x48.nef";
const char* const D1 = "nikon-d1-12bit-uncompressed.nef";

bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

// A 24 MP NEF as a Z6 III records it (14-bit lossless), made once for all tests here.
class Speichermangel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    quelle_ = std::make_unique<test::TempOrdner>();
    const auto roh = *quelle_ / "roh.nef";
    if (test::nef_erzeugen(roh, {"--width", "6048", "--height", "4032", "--model", "NIKON Z6_3"}) &&
        test::nef_verlustfrei(roh, *quelle_ / "DSC_0001.NEF", 14, 1008))
      gross_ = *quelle_ / "DSC_0001.NEF";
    fs::remove(roh);
  }
  static void TearDownTestSuite() { quelle_.reset(); }
  void SetUp() override {
    QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the Linux build without sanitizers (preloading, ulimit)";
#endif
    if (gross_.empty()) GTEST_SKIP() << "NEF generator or lossless re-encoder not available at " QUORVEL_MAKE_NEF;
  }

  // The batch of the 24 MP file and a small one: each gets its line, the small one converts,
  // the large one converts or fails with the memory message, and only finished outputs exist.
  static void pruefen(const test::Lauf& l, const fs::path& ziel, const std::string& ausgabe,
                      const std::string& wie) {
    ASSERT_EQ(l.status, 0) << wie << "\n" << l.aus << l.fehler;
    const bool gross_ok = enthaelt(l.aus, "\n" + ausgabe + ": 6048x4032") || enthaelt(l.aus, "\n" + ausgabe + ": 3240x2160");
    EXPECT_TRUE(gross_ok || enthaelt(l.aus, "\nDSC_0001.NEF: ERROR - not enough memory\n")) << wie << "\n" << l.aus;
    EXPECT_TRUE(enthaelt(l.aus, "\nnikon-d1-synthetic-64x48")) << wie << "\n" << l.aus;
    const std::string klein = ausgabe.ends_with("_uhdr.jpg") ? "nikon-d1-synthetic-64x48_uhdr.jpg" : "nikon-d1-synthetic-64x48_4k.jpg";
    std::vector<std::string> erwartet = {klein};
    if (gross_ok) erwartet.push_back(ausgabe);
    std::sort(erwartet.begin(), erwartet.end());
    EXPECT_EQ(test::dateien_in(ziel), erwartet) << wie << "\n" << l.aus;
  }

  static std::unique_ptr<test::TempOrdner> quelle_;
  static fs::path gross_;
};
std::unique_ptr<test::TempOrdner> Speichermangel::quelle_;
fs::path Speichermangel::gross_;

struct Behandlung {
  const char* hdr;
  const char* groesse;
  const char* ausgabe;
};
void PrintTo(const Behandlung& b, std::ostream* os) { *os << b.hdr << "/" << b.groesse; }
// The treatment that needs the most of each kind.
const auto BEHANDLUNGEN = testing::Values(Behandlung{"brillant", "tv", "DSC_0001_4k.jpg"},
                                          Behandlung{"ultrahdr", "tv", "DSC_0001_uhdr.jpg"},
                                          Behandlung{"neutral", "original", "DSC_0001_4k.jpg"});

class Zuteilung : public Speichermangel, public testing::WithParamInterface<Behandlung> {};

// Every allocation of 2 MiB or more made while converting the 24 MP file fails once, one run
// each; the count of such allocations is taken from a run in which none fails.
TEST_P(Zuteilung, EveryLargeAllocationMayFail) {
#if defined(QUORVEL_FEHLALLOC)
  const Behandlung& b = GetParam();
  test::TempOrdner ziel, zaehlung;
  auto starten = [&](const std::vector<std::string>& fehl, bool nur_klein = false) {
    std::vector<std::string> umgebung = UMGEBUNG;
    umgebung.push_back(std::string("LD_PRELOAD=") + QUORVEL_FEHLALLOC);
    umgebung.insert(umgebung.end(), fehl.begin(), fehl.end());
    for (const auto& d : test::dateien_in(ziel.pfad())) fs::remove(ziel / d);
    std::vector<std::string> argumente = {"--en", "--hdr", b.hdr, "--groesse", b.groesse, "--ziel", ziel.pfad().string()};
    if (!nur_klein) argumente.push_back(gross_.string());
    argumente.push_back(test::rohdatei(KLEIN).string());
    return test::quorvel_starten(argumente, umgebung);
  };
  const auto ohne = starten({"QUORVEL_FEHL_ZAEHLUNG=" + (zaehlung / "n").string()});
  pruefen(ohne, ziel.pfad(), b.ausgabe, "no failure");
  long n = 0;
  std::ifstream(zaehlung / "n") >> n;
  ASSERT_GT(n, 10) << "the allocations were not counted";
  // The small file asks for a few such blocks as well (the decoder's memory check), while the
  // large one is being finished. A failure there is no failure of the file: it is tried again
  // on its own and converts. Those are counted from a run of the small file alone.
  starten({"QUORVEL_FEHL_ZAEHLUNG=" + (zaehlung / "klein").string()}, true);
  long klein = -1;
  std::ifstream(zaehlung / "klein") >> klein;
  ASSERT_GE(klein, 0) << "the small file's allocations were not counted";
  int gescheitert = 0, getroffen = 0;
  // The fewest large allocations of a whole conversion: the counting run's, or fewer where a
  // later run made fewer (one whose K lay beyond its own count failed nothing and ran whole).
  long kleinste = n;
  // One further than counted: the threads' order may shift an allocation, and whether an
  // image's request finds a kept block of its size (no allocation from the system then)
  // depends on the order in which the decoding and the finishing thread free and ask. So each
  // run counts its own allocations, and a run whose K-th allocation happened must fail.
  for (long k = 1; k <= n + 1; ++k) {
    const auto l = starten({"QUORVEL_FEHL_NR=" + std::to_string(k), "QUORVEL_FEHL_ZAEHLUNG=" + (zaehlung / "k").string()});
    pruefen(l, ziel.pfad(), b.ausgabe, "allocation " + std::to_string(k) + " of " + std::to_string(n));
    long gezaehlt = 0;
    std::ifstream(zaehlung / "k") >> gezaehlt;
    if (k <= gezaehlt)
      ++getroffen;
    else
      kleinste = std::min(kleinste, gezaehlt);
    // Met by a failure, the file either fails with the memory message or, where the other
    // file was in flight beside it, is tried again alone (and then converts).
    if (enthaelt(l.aus, "ERROR - not enough memory") || enthaelt(l.aus, "not enough memory beside another file, trying again alone"))
      ++gescheitert;
    if (HasFatalFailure()) return;
  }
  // How many large allocations a run makes varies by a few with the threads' order (kept
  // blocks found or not), so that the last few numbers are not reached in every run; every
  // number up to the fewest that a whole run made must have been reached.
  EXPECT_GE(kleinste * 10, n * 8) << "whole runs made " << kleinste << " to " << n << " large allocations";
  EXPECT_GE(getroffen, kleinste) << getroffen << " of " << kleinste << ": the failures were not injected";
  EXPECT_GE(gescheitert, getroffen - klein - 1) << "a failed allocation must fail the file or be tried again";
#else
  GTEST_SKIP() << "the allocation-failure library is built for Linux without sanitizers";
#endif
}

INSTANTIATE_TEST_SUITE_P(Behandlungen, Zuteilung, BEHANDLUNGEN,
                         [](const auto& p) { return std::string(p.param.hdr); });

// Under an address-space limit from too little for the large file to plenty, in the treatment
// that needs the most: never a crash and never a silent end, and the small file converts.
TEST_F(Speichermangel, AddressSpaceLimits) {
  for (const char* grenze : {"400000", "600000", "800000", "1000000", "1000000", "1000000", "1200000", "1600000"}) {
    test::TempOrdner ziel;
    const std::string befehl = std::string("ulimit -v ") + grenze + "; exec '" QUORVEL_BINARY
                               "' --en --hdr ultrahdr --ziel '" + ziel.pfad().string() + "' '" +
                               gross_.string() + "' '" + test::rohdatei(KLEIN).string() + "'";
    const auto l = test::programm_starten("/bin/bash", {"-c", befehl}, UMGEBUNG);
    pruefen(l, ziel.pfad(), "DSC_0001_uhdr.jpg", std::string("ulimit -v ") + grenze);
    EXPECT_TRUE(enthaelt(l.aus, " converted, ")) << l.aus;
  }
}

// Two 24 MP files and a small one in a batch, under address-space limits from the least at
// which the large file converts alone upwards, in each treatment. Every file converts or fails
// with the memory message, nothing else (no library's own words), and a file that ran short
// beside another, or after it, is tried again alone. From a little above that least limit all
// three convert: the second try has what a run of that file alone has (what the file before
// kept, its sharpening's working images and its finishing's threads and their teams given
// back). The little is the least limit's own spread from run to run: that file alone fails
// now and then up to 16 MiB above where it once converted, and the search is to 16 MiB.
class Stapelgrenzen : public Speichermangel, public testing::WithParamInterface<Behandlung> {};

TEST_P(Stapelgrenzen, BatchOfTwoLargeFilesFailsOnlyForMemoryAndConvertsWithHeadroom) {
  const Behandlung& b = GetParam();
  const std::string ausgabe = b.ausgabe, endung = ausgabe.substr(ausgabe.rfind('_'));  // "_4k.jpg"
  test::TempOrdner quelle;
  fs::copy_file(gross_, quelle / "a.nef");
  fs::copy_file(gross_, quelle / "b.nef");
  fs::copy_file(test::rohdatei(KLEIN), quelle / "c.nef");
  auto lauf = [&](long kib, const std::vector<std::string>& namen, const fs::path& ziel) {
    std::string befehl = "ulimit -v " + std::to_string(kib) + "; exec '" QUORVEL_BINARY "' --en --hdr " + b.hdr +
                         " --groesse " + b.groesse + " --ziel '" + ziel.string() + "'";
    for (const auto& n : namen) befehl += " '" + (quelle / n).string() + "'";
    return test::programm_starten("/bin/bash", {"-c", befehl}, UMGEBUNG);
  };
  // The least limit (to 16 MiB) at which the large file converts alone.
  long wenig = 256 << 10, genug = 2048 << 10;
  while (genug - wenig > (16 << 10)) {
    const long mitte = (wenig + genug) / 2;
    test::TempOrdner ziel;
    const auto l = lauf(mitte, {"a.nef"}, ziel.pfad());
    ASSERT_EQ(l.status, 0) << mitte << "\n" << l.aus << l.fehler;
    (enthaelt(l.aus, "\n1 converted, 0 failed") ? genug : wenig) = mitte;
  }
  constexpr long RAND = 64 << 10;
  for (long grenze = genug; grenze <= genug + RAND + (128 << 10); grenze += 32 << 10) {
    test::TempOrdner ziel;
    const auto l = lauf(grenze, {"a.nef", "b.nef", "c.nef"}, ziel.pfad());
    const std::string wie = "ulimit -v " + std::to_string(grenze) + " (alone from " + std::to_string(genug) + ")";
    ASSERT_EQ(l.status, 0) << wie << "\n" << l.aus << l.fehler;
    EXPECT_EQ(l.fehler, "") << wie;
    for (const char* name : {"a", "b"}) {
      const bool ok = enthaelt(l.aus, std::string("\n") + name + endung + ": ");
      EXPECT_TRUE(ok || enthaelt(l.aus, std::string("\n") + name + ".nef: ERROR - not enough memory\n")) << wie << "\n" << l.aus;
    }
    EXPECT_TRUE(enthaelt(l.aus, "\nc" + endung + ": ")) << wie << "\n" << l.aus;
    if (grenze >= genug + RAND) {
      EXPECT_TRUE(enthaelt(l.aus, "\n3 converted, 0 failed")) << wie << "\n" << l.aus;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Behandlungen, Stapelgrenzen, BEHANDLUNGEN,
                         [](const auto& p) { return std::string(p.param.hdr); });

// A file that runs out of memory beside the file before, or after it, gets a second try: the
// first allocation of exactly the size of one of its pictures fails (a size that is a multiple
// of 64 is asked for as it is). Alone, that fails the file; after another file it converts.
// - Beside: the file after another is decoded while that one is finished. Its float image
//   fails, and it is decoded again on its own once the file before is done.
// - After: the last file is finished with nothing beside it. Its 8-bit picture fails, and it is
//   tried again with what the file before kept given back.
struct ZweiterVersuch {
  const char* name;
  int breite, hoehe;
  std::size_t genau;   // the size that fails, once
  const char* zeile;   // the line of the second try, where it has one
};
void PrintTo(const ZweiterVersuch& v, std::ostream* os) { *os << v.name; }

class NachDerDateiDavor : public Speichermangel, public testing::WithParamInterface<ZweiterVersuch> {};

TEST_P(NachDerDateiDavor, FileThatRanOutIsTriedAgainAndConverts) {
#if defined(QUORVEL_FEHLALLOC)
  const ZweiterVersuch& v = GetParam();
  test::TempOrdner quelle, ziel;
  const auto zweite = quelle / "zweite.nef";
  if (!test::nef_erzeugen(zweite, {"--width", std::to_string(v.breite), "--height", std::to_string(v.hoehe)}))
    GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  std::vector<std::string> umgebung = UMGEBUNG;
  umgebung.push_back(std::string("LD_PRELOAD=") + QUORVEL_FEHLALLOC);
  umgebung.push_back("QUORVEL_FEHL_GENAU=" + std::to_string(v.genau));
  const auto allein = test::quorvel_starten({"--en", "--ziel", ziel.pfad().string(), zweite.string()}, umgebung);
  EXPECT_TRUE(enthaelt(allein.aus, "\nzweite.nef: ERROR - not enough memory\n")) << allein.aus;
  EXPECT_TRUE(test::dateien_in(ziel.pfad()).empty());
  const auto l = test::quorvel_starten({"--en", "--ziel", ziel.pfad().string(),
                                        test::rohdatei(KLEIN).string(), zweite.string()},
                                       umgebung);
  EXPECT_EQ(l.status, 0) << l.aus << l.fehler;
  if (v.zeile) {
    EXPECT_TRUE(enthaelt(l.aus, std::string("zweite.nef: ") + v.zeile + "\n")) << l.aus;
  }
  EXPECT_TRUE(enthaelt(l.aus, "\n2 converted, 0 failed → ")) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()),
            (std::vector<std::string>{"nikon-d1-synthetic-64x48_4k.jpg", "zweite_4k.jpg"}));
#else
  GTEST_SKIP() << "the allocation-failure library is built for Linux without sanitizers";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, NachDerDateiDavor,
    testing::Values(ZweiterVersuch{"DecodeBeside", 100, 68, 100 * 68 * 3 * sizeof(float), nullptr},
                    ZweiterVersuch{"FinishingAfter", 128, 64, 128 * 64 * 3,
                                   "not enough memory after the file before, trying again with its memory given back"}),
    [](const auto& p) { return std::string(p.param.name); });

// With the memory for it, a batch decodes a file two places ahead (the one after the next,
// while the next waits for the file before to be finished). Such a file that ran out of memory
// is decoded again, on its own, when its turn comes, and the batch goes on as before.
TEST_F(Speichermangel, FileDecodedAheadThatRanOutIsDecodedAgain) {
#if defined(QUORVEL_FEHLALLOC)
  test::TempOrdner quelle, ziel;
  for (const char* name : {"a", "b", "d"})
    if (!test::nef_erzeugen(quelle / (std::string(name) + ".nef"), {"--width", "64", "--height", "48"}))
      GTEST_SKIP() << "NEF generator not available at " QUORVEL_MAKE_NEF;
  ASSERT_TRUE(test::nef_erzeugen(quelle / "c.nef", {"--width", "100", "--height", "68"}));
  std::vector<std::string> umgebung = UMGEBUNG;
  umgebung.push_back(std::string("LD_PRELOAD=") + QUORVEL_FEHLALLOC);
  umgebung.push_back("QUORVEL_FEHL_GENAU=" + std::to_string(100 * 68 * 3 * sizeof(float)));
  std::vector<std::string> argumente = {"--en", "--ziel", ziel.pfad().string()};
  for (const char* name : {"a", "b", "c", "d"}) argumente.push_back((quelle / (std::string(name) + ".nef")).string());
  const auto l = test::quorvel_starten(argumente, umgebung);
  EXPECT_EQ(l.status, 0) << l.aus << l.fehler;
  EXPECT_TRUE(enthaelt(l.aus, "\n4 converted, 0 failed → ")) << l.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), (std::vector<std::string>{"a_4k.jpg", "b_4k.jpg", "c_4k.jpg", "d_4k.jpg"}));
  // The allocation did fail: alone, the file fails.
  test::TempOrdner allein;
  const auto e = test::quorvel_starten({"--en", "--ziel", allein.pfad().string(), (quelle / "c.nef").string()}, umgebung);
  EXPECT_TRUE(enthaelt(e.aus, "\nc.nef: ERROR - not enough memory\n")) << e.aus;
#else
  GTEST_SKIP() << "the allocation-failure library is built for Linux without sanitizers";
#endif
}

// Threads run short like memory: under a limit of processes, or with too little address space
// for their stacks. With at most k threads beside the main one, for every k up to the most a
// run uses, the batch converts both files to the same bytes as without a limit: the work of a
// thread that cannot be had is done on the threads there are, and nothing waits for it.
TEST(Faeden, AnyLimitOfThreadsGivesTheSameFiles) {
#if defined(QUORVEL_FEHLALLOC)
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  test::TempOrdner ziel, zaehlung;
  auto starten = [&](const std::string& variable) {
    std::vector<std::string> umgebung = UMGEBUNG;
    umgebung.push_back(std::string("LD_PRELOAD=") + QUORVEL_FEHLALLOC);
    umgebung.push_back(variable);
    for (const auto& d : test::dateien_in(ziel.pfad())) fs::remove(ziel / d);
    return test::quorvel_starten({"--en", "--hdr", "ultrahdr", "--ziel", ziel.pfad().string(),
                                  test::rohdatei(D1).string(), test::rohdatei(KLEIN).string()},
                                 umgebung);
  };
  const std::vector<std::string> namen = {"nikon-d1-12bit-uncompressed_uhdr.jpg", "nikon-d1-synthetic-64x48_uhdr.jpg"};
  const auto ohne = starten("QUORVEL_FEHL_FAEDEN_ZAEHLUNG=" + (zaehlung / "n").string());
  ASSERT_EQ(ohne.status, 0) << ohne.aus << ohne.fehler;
  ASSERT_EQ(test::dateien_in(ziel.pfad()), namen) << ohne.aus;
  std::vector<std::vector<std::uint8_t>> erwartet;
  for (const auto& n : namen) erwartet.push_back(test::datei_lesen(ziel / n));
  long spitze = 0;
  std::ifstream(zaehlung / "n") >> spitze;
  ASSERT_GE(spitze, 3) << "the threads were not counted";
  for (long k = 0; k < spitze; ++k) {
    const auto l = starten("QUORVEL_FEHL_FAEDEN=" + std::to_string(k));
    const std::string wie = "at most " + std::to_string(k) + " of " + std::to_string(spitze) + " threads";
    ASSERT_EQ(l.status, 0) << wie << "\n" << l.aus << l.fehler;
    EXPECT_TRUE(enthaelt(l.aus, "\n2 converted, 0 failed")) << wie << "\n" << l.aus;
    ASSERT_EQ(test::dateien_in(ziel.pfad()), namen) << wie << "\n" << l.aus;
    for (std::size_t i = 0; i < namen.size(); ++i)
      EXPECT_TRUE(test::datei_lesen(ziel / namen[i]) == erwartet[i]) << wie << ": " << namen[i];
  }
#else
  GTEST_SKIP() << "the failure library is built for Linux without sanitizers";
#endif
}

// Exiv2 maps the raw file to read its structure. Where the system refuses the mapping, the
// structure is read from a copy in memory: the file converts as before, EXIF included. Only
// when that copy cannot be had either does the file fail, with the memory message rather
// than as a damaged file.
TEST(Dateiabbildung, RefusedMappingReadsFromACopyOrGivesTheMemoryMessage) {
#if defined(QUORVEL_FEHLALLOC)
  QUORVEL_ROHDATEN_ODER_UEBERSPRINGEN();
  const fs::path d1 = test::rohdatei(D1);
  test::TempOrdner ziel;
  auto starten = [&](std::vector<std::string> variablen) {
    std::vector<std::string> umgebung = UMGEBUNG;
    umgebung.push_back(std::string("LD_PRELOAD=") + QUORVEL_FEHLALLOC);
    umgebung.insert(umgebung.end(), variablen.begin(), variablen.end());
    for (const auto& d : test::dateien_in(ziel.pfad())) fs::remove(ziel / d);
    return test::quorvel_starten({"--en", "--ziel", ziel.pfad().string(), d1.string(), test::rohdatei(KLEIN).string()},
                                 umgebung);
  };
  const std::string aus = "nikon-d1-12bit-uncompressed_4k.jpg";
  const auto ohne = starten({});
  ASSERT_EQ(ohne.status, 0) << ohne.aus << ohne.fehler;
  const auto erwartet = test::datei_lesen(ziel / aus);
  ASSERT_FALSE(erwartet.empty()) << ohne.aus;

  const auto kopie = starten({"QUORVEL_FEHL_DATEI_MMAP=1"});
  ASSERT_EQ(kopie.status, 0) << kopie.aus << kopie.fehler;
  EXPECT_TRUE(enthaelt(kopie.aus, "\n2 converted, 0 failed")) << kopie.aus;
  EXPECT_FALSE(enthaelt(kopie.aus + kopie.fehler, "EXIF copy skipped")) << kopie.fehler;
  EXPECT_TRUE(test::datei_lesen(ziel / aus) == erwartet);

  const auto keine = starten({"QUORVEL_FEHL_DATEI_MMAP=1", "QUORVEL_FEHL_GENAU=" + std::to_string(fs::file_size(d1))});
  ASSERT_EQ(keine.status, 0) << keine.aus << keine.fehler;
  EXPECT_TRUE(enthaelt(keine.aus, "\nnikon-d1-12bit-uncompressed.nef: ERROR - not enough memory\n")) << keine.aus;
  EXPECT_TRUE(enthaelt(keine.aus, "\n1 converted, 1 failed")) << keine.aus;
  EXPECT_EQ(test::dateien_in(ziel.pfad()), std::vector<std::string>{"nikon-d1-synthetic-64x48_4k.jpg"});
#else
  GTEST_SKIP() << "the failure library is built for Linux without sanitizers";
#endif
}

}  // namespace
}  // namespace quorvel
