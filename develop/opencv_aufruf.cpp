#include "develop/opencv_aufruf.h"
#include "develop/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quorvel {

void opencv_vorbereiten() noexcept {
  static std::atomic<bool> fertig{false};
  if (fertig.load(std::memory_order_acquire)) return;
  static std::mutex sperre;
  std::lock_guard<std::mutex> lock(sperre);
  if (fertig.load(std::memory_order_relaxed)) return;
  try {
    // Its threads are started like the program's own, one place at a time.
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

}  // namespace quorvel
