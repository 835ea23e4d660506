#pragma once
// Parallel loops that fail cleanly.

#include <exception>
#include <mutex>

namespace quorvel {

// An exception may not leave an OpenMP region: the runtime would end the process. Each thread
// runs its part through fangen; the first failure is kept and thrown again by weiterwerfen,
// after the region, on the thread that started it.
class Ausnahmen {
 public:
  template <class F>
  bool fangen(F&& f) noexcept {
    try {
      f();
      return true;
    } catch (...) {
      std::lock_guard<std::mutex> sperre(sperre_);
      if (!erste_) erste_ = std::current_exception();
      return false;
    }
  }
  void weiterwerfen() {
    if (erste_) std::rethrow_exception(erste_);
  }

 private:
  std::mutex sperre_;
  std::exception_ptr erste_;
};

}  // namespace quorvel
