#pragma once
// Parallel loops that fail cleanly, and worker threads that live as long as the program.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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

// Threads are started one at a time, each while holding this lock: the OpenMP runtime ends the
// process when it cannot start a thread, so openmp_vorbereiten first tries whether its threads
// can be had and then starts them, and no other thread of the program may take them in between.
std::unique_lock<std::mutex> fadenstart();

// Starts the calling thread's OpenMP team and lets each of its threads take its share of the
// heap, once, while memory is plentiful: later parallel regions of this thread then need no new
// threads. Where the threads cannot be had, this thread's regions run on it alone. Never throws.
void openmp_vorbereiten() noexcept;

// One thread that runs the tasks given to it one after another, for the life of the program, so
// that its OpenMP team is started once rather than for every file. Should the thread itself
// not be had, a task runs where its result is asked for.
class Helfer {
 public:
  Helfer();
  ~Helfer();
  Helfer(const Helfer&) = delete;
  Helfer& operator=(const Helfer&) = delete;

  template <class F>
  auto auftrag(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    if (!laeuft_) return std::async(std::launch::deferred, std::move(f));
    auto aufgabe = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> ergebnis = aufgabe->get_future();
    {
      std::lock_guard<std::mutex> sperre(sperre_);
      auftraege_.emplace_back([aufgabe] { (*aufgabe)(); });
    }
    wecken_.notify_one();
    return ergebnis;
  }

 private:
  void arbeiten();
  std::mutex sperre_;
  std::condition_variable wecken_;
  std::deque<std::function<void()>> auftraege_;
  bool ende_ = false;
  bool laeuft_ = false;
  std::thread faden_;
};

}  // namespace quorvel
