#include "develop/bilder.h"
#include "develop/speicher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t MARKE = 12345;

// Takes a large block, marks it and frees it, so that the store keeps it.
void markiert_abgeben(Bildspeicher& s, std::size_t bytes, std::uint8_t*& p) {
  p = static_cast<std::uint8_t*>(s.anfordern(bytes));
  ASSERT_NE(p, nullptr);
  p[MARKE] = 0xa5;  // a mark that fresh memory from the system (all zeros) would not carry
  s.freigeben(p, bytes);
}

// Whether a request of the size gets the marked block p back (still kept); frees it again.
bool kommt_markiert_wieder(Bildspeicher& s, const std::uint8_t* p, std::size_t bytes) {
  auto* wieder = static_cast<std::uint8_t*>(s.anfordern(bytes));
  const bool ja = wieder == p && wieder[MARKE] == 0xa5;
  s.freigeben(wieder, bytes);
  return ja;
}

// A freed large image's memory serves the next image of its size (a conversion's stages and a
// batch's files ask for the same few sizes again and again); other sizes get their own, small
// blocks never wait, and no more than four blocks are kept.
TEST(Bildspeicher, FreedLargeBlocksServeTheNextOfTheirSize) {
  Bildspeicher s;
  const std::size_t gross = std::size_t{24} << 20;
  void* a = s.anfordern(gross);
  ASSERT_NE(a, nullptr);
  static_cast<std::uint8_t*>(a)[gross - 1] = 1;  // all of it is there
  s.freigeben(a, gross);
  void* b = s.anfordern(gross - 100);  // the same size once rounded to the block grain
  EXPECT_EQ(b, a);
  void* c = s.anfordern(gross + (std::size_t{8} << 20));
  EXPECT_NE(c, a);
  s.freigeben(b, gross - 100);
  s.freigeben(c, gross + (std::size_t{8} << 20));

  // An image's buffer as the stages use it, from the store in place: the next image of the
  // size gets the same memory.
  const Bildspeicher::Einsatz einsatz(s);
  const float* frueher = nullptr;
  {
    LinearBild l = bild_roh<LinearBild>(2000, 1500);
    frueher = l.daten.data();
  }
  LinearBild l = bild_roh<LinearBild>(2000, 1500);
  EXPECT_EQ(l.daten.data(), frueher);

  // Small blocks are not kept: freed and asked for again, they may come from anywhere, but
  // never from the kept large ones.
  void* klein = s.anfordern(1000);
  ASSERT_NE(klein, nullptr);
  EXPECT_NE(klein, a);
  s.freigeben(klein, 1000);

  // A block larger than the store may keep goes back at once (its mapping with it, so that its
  // memory does not come back as it was).
  Bildspeicher knapp(4, 40 * MiB);
  std::uint8_t* zu_gross = nullptr;
  ASSERT_NO_FATAL_FAILURE(markiert_abgeben(knapp, 48 * MiB, zu_gross));
  EXPECT_FALSE(kommt_markiert_wieder(knapp, zu_gross, 48 * MiB));

  // Five blocks freed into an empty store: the oldest is given back, the four latest stay.
  Bildspeicher vier(4);
  std::vector<void*> bloecke;
  for (int i = 0; i < 5; ++i) bloecke.push_back(vier.anfordern((std::size_t{6} + 2 * i) << 20));
  for (int i = 0; i < 5; ++i) vier.freigeben(bloecke[i], (std::size_t{6} + 2 * i) << 20);
  for (int i = 4; i >= 1; --i) {
    void* wieder = vier.anfordern((std::size_t{6} + 2 * i) << 20);
    EXPECT_EQ(wieder, bloecke[i]) << i;
    vier.freigeben(wieder, (std::size_t{6} + 2 * i) << 20);
  }
}

// In a batch, the next file decodes while the file before is finished in an image of the same
// size: the decode awaits that size, and the block it is given up in stays kept for it through
// other sizes' requests and the emptying at a file's end, until it is asked for.
TEST(Bildspeicher, AwaitedSizeKeepsItsBlockUntilItIsAskedFor) {
  Bildspeicher s;
  const std::size_t gross = std::size_t{30} << 20, anders = std::size_t{12} << 20;
  EXPECT_FALSE(s.erwarten(gross)) << "nothing of the size in use or kept";

  void* bild = s.anfordern(gross);
  ASSERT_NE(bild, nullptr);
  // A mark that fresh memory from the system (all zeros) would not carry.
  static_cast<std::uint8_t*>(bild)[MARKE] = 0xa5;
  ASSERT_TRUE(s.erwarten(gross)) << "a block of the size is in use";
  s.freigeben(bild, gross);
  void* zwischen = s.anfordern(anders);  // another size: the kept blocks go back...
  ASSERT_NE(zwischen, nullptr);
  s.freigeben(zwischen, anders);
  s.leeren();  // ...and so they do at a file's end
  void* wieder = s.anfordern(gross - 1000);
  ASSERT_EQ(wieder, bild) << "the awaited block was given back";
  EXPECT_EQ(static_cast<std::uint8_t*>(wieder)[MARKE], 0xa5) << "the awaited block was given back";

  // Asked for, the size is no longer awaited: its block goes back with the rest.
  s.freigeben(wieder, gross - 1000);
  s.leeren();
  EXPECT_FALSE(s.erwarten(gross));

  // An awaited size that is not asked for after all (its decode failed) is given up.
  bild = s.anfordern(gross);
  ASSERT_NE(bild, nullptr);
  ASSERT_TRUE(s.erwarten(gross));
  s.freigeben(bild, gross);
  s.erwartung_aufheben(gross);
  s.leeren();
  EXPECT_FALSE(s.erwarten(gross));
}

// An awaited request waits for the block another thread's stages still hold, and gets it when
// they give it back; it does not wait where nothing of its size is in use, nor once the wait
// is ended (its caller is about to drop the work that holds the block).
TEST(Bildspeicher, AwaitedRequestWaitsForTheBlockInUse) {
  using namespace std::chrono_literals;
  const std::size_t gross = std::size_t{30} << 20;
  auto bald_fertig = [](std::future<void>& f) { return f.wait_for(20s) == std::future_status::ready; };
  // The store's own blocks, and those of the C library's heap.
  for (const bool c : {false, true}) {
    SCOPED_TRACE(c ? "C library's heap" : "the store's own");
    Bildspeicher s;
    auto nehmen = [&] { return c ? s.c_anfordern(gross) : s.anfordern(gross); };
    auto geben = [&](void* p) { c ? s.c_behalten(p, gross) : s.freigeben(p, gross); };
    auto abwarten = [&] { c ? s.c_frei_abwarten(gross, 60s) : s.frei_abwarten(gross, 60s); };

    // Nothing of the size in use: no wait (were there one, it would last the full minute).
    auto ohne = std::async(std::launch::async, abwarten);
    EXPECT_TRUE(bald_fertig(ohne)) << "waited with nothing of the size in use";

    void* bild = nehmen();
    ASSERT_NE(bild, nullptr);
    static_cast<std::uint8_t*>(bild)[MARKE] = 0xa5;
    if (!c) {
      ASSERT_TRUE(s.erwarten(gross));
    }
    // Given back a while after the wait begins: the request after the wait gets it.
    auto anderer = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(200ms);
      geben(bild);
    });
    abwarten();
    void* wieder = nehmen();
    EXPECT_EQ(wieder, bild) << "the request did not wait for the block in use";
    anderer.wait();

    // A block held on: the wait ends when told to.
    auto warten = std::async(std::launch::async, abwarten);
    std::this_thread::sleep_for(50ms);
    s.warten_beenden();
    EXPECT_TRUE(bald_fertig(warten)) << "the wait was not ended";
    if (c) {
      // A block the library freed itself is in use no longer: nothing to wait for.
      std::free(wieder);
      s.c_vergessen(gross);
      auto nach_freigabe = std::async(std::launch::async, abwarten);
      EXPECT_TRUE(bald_fertig(nach_freigabe)) << "waited for a block the library freed";
    } else {
      geben(wieder);
      s.erwartung_aufheben(gross);
    }
  }
}

// A request that no kept block of its size serves is placed in a kept block beside the others
// that block serves: at the first gap that holds it. The block is kept whole again when its last
// piece goes.
TEST(Bildspeicher, SmallerRequestsShareAKeptBlock) {
  Bildspeicher s;
  // A kept block that serves none of what follows: it goes back once a request is placed
  // elsewhere, as it would before asking the system.
  // Both are taken before either is kept, so that neither is placed in the other.
  auto* ungenutzt = static_cast<std::uint8_t*>(s.anfordern(100 * MiB));
  ASSERT_NE(ungenutzt, nullptr);
  const std::size_t gross = 64 * MiB;
  auto* basis = static_cast<std::uint8_t*>(s.anfordern(gross));
  ASSERT_NE(basis, nullptr);
  ungenutzt[MARKE] = 0xa5;
  s.freigeben(ungenutzt, 100 * MiB);
  s.freigeben(basis, gross);
  auto im_block = [&](void* p) {
    auto* q = static_cast<std::uint8_t*>(p);
    return q >= basis && q < basis + gross;
  };

  auto* p1 = static_cast<std::uint8_t*>(s.anfordern(20 * MiB));
  ASSERT_TRUE(im_block(p1));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p1) % 64, 0u) << "aligned like the store's own blocks";
  EXPECT_LT(p1 - basis, 64);
  void* p2 = s.anfordern(20 * MiB);
  void* p3 = s.anfordern(20 * MiB);
  EXPECT_EQ(p2, p1 + 20 * MiB);
  EXPECT_EQ(p3, p1 + 40 * MiB);
  EXPECT_FALSE(kommt_markiert_wieder(s, ungenutzt, 100 * MiB)) << "an unused block stayed kept";
  void* p4 = s.anfordern(20 * MiB);  // no room left: from the system
  ASSERT_NE(p4, nullptr);
  EXPECT_FALSE(im_block(p4));
  std::memset(p4, 1, 20 * MiB);

  s.freigeben(p2, 20 * MiB);
  void* p5 = s.anfordern(16 * MiB);  // the gap p2 left
  EXPECT_EQ(p5, p2);
  std::memset(p1, 2, 20 * MiB);
  std::memset(p3, 3, 20 * MiB);
  std::memset(p5, 5, 16 * MiB);
  EXPECT_EQ(p1[20 * MiB - 1], 2);
  EXPECT_EQ(static_cast<std::uint8_t*>(p3)[0], 3) << "pieces overlap";

  // All pieces gone: the block is kept whole, and a block of a request's own size comes first.
  s.freigeben(p1, 20 * MiB);
  s.freigeben(p3, 20 * MiB);
  s.freigeben(p5, 16 * MiB);
  s.freigeben(p4, 20 * MiB);
  void* wieder4 = s.anfordern(20 * MiB);
  EXPECT_EQ(wieder4, p4);
  void* wieder1 = s.anfordern(30 * MiB);
  EXPECT_EQ(wieder1, p1) << "the block serves from its start again";
  s.freigeben(wieder1, 30 * MiB);
  s.freigeben(wieder4, 20 * MiB);
}

// A small request never holds a much larger block, which the memory's peak would then count
// in full; nor does any request take the block of a size that a later request awaits.
TEST(Bildspeicher, PiecesOnlyOfBlocksNotMuchLargerNorAwaited) {
  Bildspeicher s;
  std::uint8_t* gross = nullptr;
  ASSERT_NO_FATAL_FAILURE(markiert_abgeben(s, 40 * MiB, gross));
  void* viertel = s.anfordern(10 * MiB);
  EXPECT_EQ(viertel, gross) << "a quarter of the block is served from it";
  s.freigeben(viertel, 10 * MiB);
  void* weniger = s.anfordern(8 * MiB);
  ASSERT_NE(weniger, nullptr);
  // Given back, the large block is neither kept nor in use (its address may well come again).
  EXPECT_FALSE(s.erwarten(40 * MiB)) << "a piece of the large block";
  EXPECT_FALSE(kommt_markiert_wieder(s, gross, 40 * MiB)) << "the large block stayed kept for a small request";
  s.freigeben(weniger, 8 * MiB);

  auto* neu = static_cast<std::uint8_t*>(s.anfordern(40 * MiB));
  ASSERT_NE(neu, nullptr);
  ASSERT_TRUE(s.erwarten(40 * MiB));
  neu[MARKE] = 0xa5;
  s.freigeben(neu, 40 * MiB);
  void* andere = s.anfordern(12 * MiB);
  ASSERT_NE(andere, nullptr);
  EXPECT_NE(andere, neu) << "a piece of the awaited block";
  auto* erwartet = static_cast<std::uint8_t*>(s.anfordern(40 * MiB));
  EXPECT_EQ(erwartet, neu);
  EXPECT_EQ(erwartet[MARKE], 0xa5);
  s.freigeben(andere, 12 * MiB);
  s.freigeben(erwartet, 40 * MiB);
}

#if defined(__linux__)
// The address space the process holds now, from the first figure of /proc/self/statm.
std::size_t adressraum() {
  unsigned long seiten = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &seiten) != 1) seiten = 0;
    std::fclose(f);
  }
  return seiten * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// A large block lies on a huge-page bound, and given back it leaves no address space behind:
// not the alignment's slack, nor a heap grown for it (from the C library, a block of 24 MiB
// may lie below its threshold for mappings of their own and stay in its heap once freed).
TEST(Bildspeicher, LargeBlockGoesBackWhole) {
#if defined(__linux__)
  Bildspeicher nichts(0, 0);  // keeps nothing
  for (const std::size_t bytes : {24 * MiB + 100, 4 * MiB, 90 * MiB}) {
    const std::size_t vorher = adressraum();
    auto* p = static_cast<std::uint8_t*>(nichts.anfordern(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * MiB), 0u) << bytes;
    p[0] = 1;
    p[bytes - 1] = 1;
    const std::size_t mit = adressraum();
    EXPECT_GE(mit, vorher + bytes) << bytes;
    EXPECT_LE(mit, vorher + bytes + 2 * MiB) << bytes << ": more than the block's own size mapped";
    nichts.freigeben(p, bytes);
    EXPECT_LE(adressraum(), vorher) << bytes << ": address space left behind";
  }
#else
  GTEST_SKIP() << "Linux's mappings";
#endif
}

// The C library's blocks that a decode lends to LibRaw: kept for the next request of their size
// while files follow (until a file's end that no decode follows), else given back at once,
// leaving no address space behind.
TEST(Bildspeicher, CLibraryBlocksKeptOnlyForAFileThatFollows) {
  Bildspeicher s;
  constexpr std::size_t ROH = 49 * MiB + 10, VIER = 186 * MiB + 1024;
  std::vector<std::uint8_t*> bloecke;
  for (std::size_t bytes : {ROH, VIER}) {
    bloecke.push_back(static_cast<std::uint8_t*>(s.c_anfordern(bytes)));
    ASSERT_NE(bloecke.back(), nullptr);
    bloecke.back()[MARKE] = 0xa5;
  }
  s.c_behalten(bloecke[0], ROH);
  s.c_behalten(bloecke[1], VIER);
  // Both kept: a file's raw image and its four-channel image, in the order its decode asks.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t bytes = i == 0 ? ROH : VIER;
    auto* p = static_cast<std::uint8_t*>(s.c_anfordern(bytes));
    EXPECT_TRUE(p == bloecke[i] && p[MARKE] == 0xa5) << bytes;
    bloecke[i] = p;
  }
  s.c_behalten(bloecke[0], ROH);
  s.c_behalten(bloecke[1], VIER);
  // Kept until the file's end (the engine's with no decode under way) gives them back.
  auto* p = static_cast<std::uint8_t*>(s.c_anfordern(VIER));
  EXPECT_TRUE(p == bloecke[1] && p[MARKE] == 0xa5) << "not kept for the next decode";
  s.c_behalten(p, VIER);
  // Whether they went back shows in the address space where the C library's heap unmaps a
  // freed block of this size (AddressSanitizer's keeps freed memory in quarantine).
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  const std::size_t mit = adressraum();
  s.leeren();
  EXPECT_LE(adressraum() + ROH + VIER, mit) << "the file's end left them mapped";
  // The last file's decode gives them back at once.
  s.c_bloecke_halten(false);
  const std::size_t vorher = adressraum();
  p = static_cast<std::uint8_t*>(s.c_anfordern(VIER));
  ASSERT_NE(p, nullptr);
  p[MARKE] = 1;
  EXPECT_GE(adressraum(), vorher + VIER);
  s.c_behalten(p, VIER);
  EXPECT_LE(adressraum(), vorher) << "kept though no file follows";
#endif
}

}  // namespace
// The memory a batch may plan with: what the system has available, and no more than an
// address-space limit (ulimit -v) still leaves the process.
TEST(VerfuegbarerSpeicher, TheSystemsAvailableMemoryWithinTheAddressSpaceLimit) {
  const std::size_t frei = verfuegbarer_speicher();
  EXPECT_GT(frei, std::size_t{16} << 20);
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  rlimit vorher{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &vorher), 0);
  unsigned long long seiten = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &seiten) != 1) seiten = 0;
    std::fclose(f);
  }
  ASSERT_GT(seiten, 0u);
  const std::size_t belegt = static_cast<std::size_t>(seiten) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t RAUM = std::size_t{96} << 20;
  rlimit eng = vorher;
  eng.rlim_cur = belegt + RAUM;
  if (vorher.rlim_max != RLIM_INFINITY && eng.rlim_cur > vorher.rlim_max) GTEST_SKIP() << "a hard limit below the test's";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &eng), 0);
  const std::size_t begrenzt = verfuegbarer_speicher();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &vorher), 0);
  EXPECT_LE(begrenzt, RAUM);
  EXPECT_GT(begrenzt, RAUM / 2);  // the few pages the call itself maps aside
#endif
}

// Inside a memory control group with a limit (a container's), the batch plans with what the
// group leaves, not with the host's available memory: a process beyond the group's limit is
// ended by the system instead of seeing an allocation fail. A group of our own with a limit of
// 512 MiB, below the process's group (cgroup v1 or v2); needs the right to make one (root).
TEST(VerfuegbarerSpeicher, WithinTheLimitOfTheProcesssControlGroup) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  // The process's memory group's folder: v1's memory controller, else v2's unified tree.
  std::string ordner, grenze_datei;
  if (std::FILE* f = std::fopen("/proc/self/cgroup", "r")) {
    char zeile[4096];
    while (std::fgets(zeile, sizeof zeile, f)) {
      std::string z(zeile);
      if (!z.empty() && z.back() == '\n') z.pop_back();
      const auto a = z.find(':'), b = z.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string regler = z.substr(a + 1, b - a - 1), pfad = z.substr(b + 1);
      if (("," + regler + ",").find(",memory,") != std::string::npos) {
        ordner = "/sys/fs/cgroup/memory" + pfad;
        grenze_datei = "memory.limit_in_bytes";
      } else if (z.substr(0, a) == "0" && regler.empty() && ordner.empty()) {
        ordner = "/sys/fs/cgroup" + pfad;
        grenze_datei = "memory.max";
      }
    }
    std::fclose(f);
  }
  if (ordner.empty()) GTEST_SKIP() << "no memory control group";
  char name[64];
  std::snprintf(name, sizeof name, "/quorvel-test-%d", static_cast<int>(getpid()));
  const std::string gruppe = ordner + name;
  if (mkdir(gruppe.c_str(), 0755) != 0) GTEST_SKIP() << "no right to make a control group in " << ordner;
  const auto schreiben = [](const std::string& pfad, const std::string& text) {
    std::FILE* f = std::fopen(pfad.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
  };
  constexpr unsigned long long GRENZE = 512ULL << 20;
  if (!schreiben(gruppe + "/" + grenze_datei, std::to_string(GRENZE))) {
    rmdir(gruppe.c_str());
    GTEST_SKIP() << "the group takes no memory limit (" << grenze_datei << ")";
  }
  // A child process joins the group and answers through a pipe.
  int rohr[2];
  ASSERT_EQ(pipe(rohr), 0);
  const pid_t kind = fork();
  if (kind == 0) {
    unsigned long long antwort = ~0ULL;
    if (schreiben(gruppe + "/cgroup.procs", std::to_string(getpid()))) antwort = verfuegbarer_speicher();
    const ssize_t n = write(rohr[1], &antwort, sizeof antwort);
    _exit(n == sizeof antwort ? 0 : 1);
  }
  close(rohr[1]);
  unsigned long long antwort = 0;
  const ssize_t n = read(rohr[0], &antwort, sizeof antwort);
  close(rohr[0]);
  int status = 0;
  waitpid(kind, &status, 0);
  rmdir(gruppe.c_str());
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof antwort));
  if (antwort == ~0ULL) GTEST_SKIP() << "the child could not join the group";
  EXPECT_LE(antwort, GRENZE);
  EXPECT_LT(antwort, verfuegbarer_speicher());
#else
  GTEST_SKIP() << "Linux without sanitizers";
#endif
}

}  // namespace quorvel
