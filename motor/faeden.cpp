#include "motor/faeden.h"

#include "develop/speicher.h"

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif
#if defined(__GLIBC__)
#include <pthread.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace quorvel {

namespace {

// Threads are started one at a time, each while holding this lock: the OpenMP runtime ends the
// process when it cannot start a thread, so openmp_vorbereiten first tries whether its threads
// can be had and then starts them, and no other thread of the program may take them in between.
// Our threads' stacks: none of them needs more than a few hundred KiB (the pictures live on the
// heap), as on Windows, where a thread gets 2 MiB. glibc gives each 8 MiB of address space
// otherwise, which three teams of threads on a machine of many cores turn into hundreds of MiB
// that a process whose address space is limited then lacks for its pictures.
void stapel_einstellen() noexcept {
#if defined(__GLIBC__)
  static const bool eingestellt = [] {
    pthread_attr_t a;
    if (pthread_attr_init(&a) != 0) return false;
    const bool gesetzt = pthread_attr_setstacksize(&a, std::size_t{2} << 20) == 0 && pthread_setattr_default_np(&a) == 0;
    pthread_attr_destroy(&a);
    return gesetzt;
  }();
  (void)eingestellt;
#endif
}

// glibc loads its unwinder (libgcc_s) the first time a thread ends through pthread_exit, as
// OpenMP's threads do when the thread whose team they are ends; short of memory, that load
// fails and glibc ends the process. So one thread ends that way first, while memory is
// plentiful, and the unwinder stays loaded.
void abwickler_laden() noexcept {
#if defined(__GLIBC__)
  static const bool geladen = [] {
    pthread_t faden;
    if (pthread_create(&faden, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr) != 0) return false;
    pthread_join(faden, nullptr);
    return true;
  }();
  (void)geladen;
#endif
}

std::unique_lock<std::mutex> fadenstart() {
  static std::mutex sperre;
  std::unique_lock<std::mutex> gesperrt(sperre);
  c_heap_einstellen();  // before the first thread takes a heap of its own
  stapel_einstellen();
  abwickler_laden();
  return gesperrt;
}

// OpenCV's parallel loops on the calling thread's OpenMP team, the one openmp_vorbereiten has
// started: OpenCV's own pool here is TBB's, which starts threads of its own whenever work
// waits for one, from its threads too, and a thread it cannot start there ends the process.
// Each piece of a loop gives the same pixels on any thread, so the pictures stay the same.
class OpenCvAufOpenMp : public cv::parallel::ParallelForAPI {
 public:
  void parallel_for(int stuecke, FN_parallel_for_body_cb_t stueck, void* daten) override {
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic)
#endif
    for (int i = 0; i < stuecke; ++i) stueck(i, i + 1, daten);
  }
#if defined(_OPENMP)
  int getThreadNum() const override { return omp_get_thread_num(); }
  int getNumThreads() const override { return omp_get_max_threads(); }
#else
  int getThreadNum() const override { return 0; }
  int getNumThreads() const override { return 1; }
#endif
  // Each thread's team is its own, sized by openmp_vorbereiten.
  int setNumThreads(int) override { return getNumThreads(); }
  const char* getName() const override { return "OpenMP"; }
};

// Whether the calling thread's OpenMP team has been set up.
thread_local bool team_vorbereitet = false;

// The calling thread below the program's others in the system's scheduling (on Windows, where
// the window's previews would otherwise take cores from a conversion).
void niedriger_vorrang() noexcept {
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

}  // namespace

int kerne() noexcept {
#if defined(_OPENMP)
  return std::max(omp_get_num_procs(), 1);
#else
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
#endif
}

void openmp_allein() noexcept {
  team_vorbereitet = true;
#if defined(_OPENMP)
  omp_set_num_threads(1);
#endif
}

void openmp_vorbereiten() noexcept {
#if defined(_OPENMP)
  if (team_vorbereitet) return;
  team_vorbereitet = true;
  const int anzahl = omp_get_max_threads();
  const auto sperre = fadenstart();
  // The team's threads live at the same time, so the trial's do too: each waits until all
  // have been started (or one could not be).
  std::vector<std::thread> probe;
  std::mutex warten;
  std::condition_variable los;
  bool alle = false;
  bool gestartet = true;
  try {
    probe.reserve(static_cast<std::size_t>(std::max(anzahl, 1)));
    for (int i = 1; i < anzahl; ++i)
      probe.emplace_back([&] {
        std::unique_lock<std::mutex> l(warten);
        los.wait(l, [&] { return alle; });
      });
  } catch (...) {
    gestartet = false;
  }
  {
    std::lock_guard<std::mutex> l(warten);
    alle = true;
  }
  los.notify_all();
  // Every thread that did start is joined, also when a later one failed.
  for (auto& t : probe) t.join();
  if (!gestartet) {
    omp_set_num_threads(1);
    return;
  }
#pragma omp parallel
  {
    void* p = std::malloc(64 * 1024);
    std::free(p);
  }
#endif
}

void opencv_vorbereiten() noexcept {
  openmp_vorbereiten();
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    try {
      cv::parallel::setParallelForBackend(std::make_shared<OpenCvAufOpenMp>(), false);
    } catch (...) {
      try {
        cv::setNumThreads(0);  // OpenCV on the calling thread alone
      } catch (...) {
      }
    }
  });
}

std::jthread faden_starten(std::function<void()> f) {
  const auto sperre = fadenstart();
  return std::jthread(std::move(f));
}

void Helfer::starten() noexcept {
  try {
    const auto sperre = fadenstart();
    faden_ = std::thread([this] { arbeiten(); });
    laeuft_ = true;
  } catch (...) {
    laeuft_ = false;
  }
}

void Helfer::beenden() noexcept {
  std::lock_guard<std::mutex> start(start_sperre_);
  if (laeuft_) {
    {
      std::lock_guard<std::mutex> sperre(sperre_);
      ende_ = true;
    }
    wecken_.notify_one();
    faden_.join();
  }
  ende_ = false;
  laeuft_ = false;
  gestartet_ = false;
}

void Helfer::arbeiten() {
  openmp_vorbereiten();
  for (;;) {
    std::function<void()> auftrag;
    {
      std::unique_lock<std::mutex> sperre(sperre_);
      wecken_.wait(sperre, [this] { return ende_ || !auftraege_.empty(); });
      if (auftraege_.empty()) return;
      auftrag = std::move(auftraege_.front());
      auftraege_.pop_front();
    }
    auftrag();  // a packaged task: its failure goes into its future
  }
}

Lader::~Lader() {
  {
    std::lock_guard<std::mutex> l(sperre_);
    auftraege_.clear();
    ende_ = true;
  }
  wecken_.notify_all();
  for (auto& f : faeden_) f.join();
}

void Lader::auftrag(std::function<void()> f) {
  std::unique_lock<std::mutex> l(sperre_);
  auftraege_.push_back(std::move(f));
  if (frei_ == 0 && faeden_.size() < hoechstens_) {
    try {
      const auto start = fadenstart();
      faeden_.emplace_back([this] { arbeiten(); });
      ++frei_;
    } catch (...) {
      // No thread: the threads there are take it, or with none it runs here.
    }
  }
  if (faeden_.empty()) {
    auto hier = std::move(auftraege_.front());
    auftraege_.pop_front();
    l.unlock();
    hier();
    return;
  }
  l.unlock();
  wecken_.notify_one();
}

void Lader::leeren() {
  std::lock_guard<std::mutex> l(sperre_);
  auftraege_.clear();
  fertig_.notify_all();
}

void Lader::warten() {
  std::unique_lock<std::mutex> l(sperre_);
  fertig_.wait(l, [this] { return auftraege_.empty() && laufend_ == 0; });
}

void Lader::arbeiten() {
  openmp_allein();
  niedriger_vorrang();
  std::unique_lock<std::mutex> l(sperre_);
  for (;;) {
    wecken_.wait(l, [this] { return ende_ || !auftraege_.empty(); });
    if (ende_) return;
    auto auftrag = std::move(auftraege_.front());
    auftraege_.pop_front();
    --frei_;
    ++laufend_;
    l.unlock();
    try {
      auftrag();
    } catch (...) {
      // A task reports its own failure; the thread goes on.
    }
    l.lock();
    --laufend_;
    ++frei_;
    fertig_.notify_all();
  }
}

}  // namespace quorvel
