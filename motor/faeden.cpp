#include "motor/faeden.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace quorvel {

namespace {

// Threads are started one at a time, each while holding this lock: the OpenMP runtime ends the
// process when it cannot start a thread, so openmp_vorbereiten first tries whether its threads
// can be had and then starts them, and no other thread of the program may take them in between.
std::unique_lock<std::mutex> fadenstart() {
  static std::mutex sperre;
  return std::unique_lock<std::mutex>(sperre);
}

}  // namespace

void openmp_vorbereiten() noexcept {
#if defined(_OPENMP)
  thread_local bool vorbereitet = false;
  if (vorbereitet) return;
  vorbereitet = true;
  const int anzahl = omp_get_max_threads();
  const auto sperre = fadenstart();
  std::vector<std::thread> probe;
  bool gestartet = true;
  try {
    probe.reserve(static_cast<std::size_t>(std::max(anzahl, 1)));
    for (int i = 1; i < anzahl; ++i) probe.emplace_back([] {});
  } catch (...) {
    gestartet = false;
  }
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
  static std::atomic<bool> fertig{false};
  if (fertig.load(std::memory_order_acquire)) return;
  static std::mutex sperre;
  std::lock_guard<std::mutex> lock(sperre);
  if (fertig.load(std::memory_order_relaxed)) return;
  try {
    const auto start = fadenstart();
    const int faeden = std::max(1, cv::getNumThreads());
    cv::parallel_for_(cv::Range(0, faeden), [](const cv::Range&) {}, faeden);
  } catch (...) {
    try {
      cv::setNumThreads(0);
    } catch (...) {
    }
  }
  fertig.store(true, std::memory_order_release);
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

Helfer::~Helfer() {
  if (!laeuft_) return;
  {
    std::lock_guard<std::mutex> sperre(sperre_);
    ende_ = true;
  }
  wecken_.notify_one();
  faden_.join();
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

}  // namespace quorvel
