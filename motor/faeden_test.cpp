#include "motor/faeden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The window's previews: never more tasks at once than the loader's threads, begun in the
// order given, every one run, and warten returns only when all have ended.
TEST(Lader, AtMostItsThreadsAtOnceInOrderAndWaitedFor) {
  Lader lader(2);
  std::mutex m;
  std::vector<int> begonnen;
  std::atomic<int> gleichzeitig{0}, hoechstens{0}, fertig{0};
  for (int i = 0; i < 8; ++i)
    lader.auftrag([&, i] {
      {
        std::lock_guard<std::mutex> l(m);
        begonnen.push_back(i);
      }
      const int jetzt = ++gleichzeitig;
      int h = hoechstens.load();
      while (jetzt > h && !hoechstens.compare_exchange_weak(h, jetzt)) {
      }
      std::this_thread::sleep_for(20ms);
      --gleichzeitig;
      ++fertig;
    });
  lader.warten();
  EXPECT_EQ(fertig.load(), 8);
  EXPECT_LE(hoechstens.load(), 2);
  EXPECT_GE(hoechstens.load(), 1);
  std::vector<int> sortiert = begonnen;
  std::sort(sortiert.begin(), sortiert.end());
  EXPECT_EQ(sortiert, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Two threads take the tasks from one queue: the first two begin first.
  ASSERT_EQ(begonnen.size(), 8u);
  EXPECT_LT(std::max(begonnen[0], begonnen[1]), 2);
}

// A new choice of files drops the previews not begun; the one under way ends, and the loader's
// end waits for what runs.
TEST(Lader, LeerenDropsWhatHasNotBegunAndTheEndWaitsForWhatRuns) {
  std::atomic<bool> los{false}, erster_begonnen{false}, erster_fertig{false};
  std::atomic<int> weitere{0};
  {
    Lader lader(1);
    lader.auftrag([&] {
      erster_begonnen = true;
      while (!los) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(30ms);
      erster_fertig = true;
    });
    while (!erster_begonnen) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 5; ++i) lader.auftrag([&] { ++weitere; });
    lader.leeren();
    los = true;
    lader.warten();
    EXPECT_TRUE(erster_fertig);
    EXPECT_EQ(weitere.load(), 0);
    lader.auftrag([&] { ++weitere; });
    lader.warten();
    EXPECT_EQ(weitere.load(), 1);
    erster_fertig = false;
    erster_begonnen = false;
    lader.auftrag([&] {
      erster_begonnen = true;
      std::this_thread::sleep_for(30ms);
      erster_fertig = true;
    });
    while (!erster_begonnen) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(erster_fertig);
}

// A helper's tasks run one after another on its one thread; ending it runs the tasks given so
// far first, and the next task starts a thread anew, which then serves the tasks after it.
TEST(Helfer, EndingRunsWhatWasGivenAndTheNextTaskStartsAThreadAnew) {
  if (!OPENMP_TEAM_DARF_ENDEN) GTEST_SKIP() << "the engine ends no thread that owns an OpenMP team here";
  Helfer helfer;
  std::atomic<int> fertig{0};
  const auto erster = helfer.auftrag([] { return std::this_thread::get_id(); }).get();
  EXPECT_NE(erster, std::this_thread::get_id());
  std::vector<std::future<std::thread::id>> vorher;
  for (int i = 0; i < 3; ++i)
    vorher.push_back(helfer.auftrag([&] {
      std::this_thread::sleep_for(10ms);
      ++fertig;
      return std::this_thread::get_id();
    }));
  helfer.beenden();
  EXPECT_EQ(fertig.load(), 3);
  for (auto& f : vorher) EXPECT_EQ(f.get(), erster);
  const auto neu = helfer.auftrag([] { return std::this_thread::get_id(); }).get();
  EXPECT_NE(neu, std::this_thread::get_id());
  EXPECT_EQ(helfer.auftrag([] { return std::this_thread::get_id(); }).get(), neu);
  helfer.beenden();
  helfer.beenden();  // a second end, with no thread, does nothing
}

}  // namespace
}  // namespace quorvel
