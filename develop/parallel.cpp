#include "develop/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace quorvel {

std::unique_lock<std::mutex> fadenstart() {
  static std::mutex sperre;
  return std::unique_lock<std::mutex>(sperre);
}

void openmp_vorbereiten() noexcept {
#if defined(_OPENMP)
  thread_local bool vorbereitet = false;
  if (vorbereitet) return;
  vorbereitet = true;
  const int anzahl = omp_get_max_threads();
  // The runtime ends the process when it cannot start a thread; whether threads can be had is
  // therefore tried first with threads of our own, and the team is started before any other
  // thread of ours can take their place.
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

Helfer::Helfer() {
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
