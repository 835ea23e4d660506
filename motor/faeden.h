#pragma once
// The program's threads: every one is started here, one at a time under one lock.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// Starts the calling thread's OpenMP team and lets each of its threads take its share of the
// heap, once, while memory is plentiful: later parallel regions of this thread then need no new
// threads. Where the threads cannot be had, this thread's regions run on it alone. Never throws.
void openmp_vorbereiten() noexcept;

// OpenCV's parallel work runs on the OpenMP team of the thread that asks for it, which this
// starts for the calling thread (openmp_vorbereiten): OpenCV's own pool would start threads of
// its own at any time, and one it cannot start ends the process. Call it on every thread that
// uses OpenCV, before it does. Cheap after the first time. Never throws.
void opencv_vorbereiten() noexcept;

// The calling thread's OpenMP work (OpenCV's included) runs on it alone: for threads whose
// pictures are small and that work beside a conversion. Never throws.
void openmp_allein() noexcept;

// Whether a thread's OpenMP team may end with the thread while the process goes on. Not with
// MinGW's OpenMP: a process in which a thread had ended with its team was seen to hang at its
// end (under Wine, in about half the runs), so there the threads that own teams live as long
// as the program.
#if defined(_WIN32)
inline constexpr bool OPENMP_TEAM_DARF_ENDEN = false;
#else
inline constexpr bool OPENMP_TEAM_DARF_ENDEN = true;
#endif

// The cores the program may run on (those the process is bound to). Never throws.
int kerne() noexcept;

// A thread of its own for f (the window's run); throws std::system_error when the system has
// none to give.
std::jthread faden_starten(std::function<void()> f);

// One thread that runs the tasks given to it one after another, for the life of its owner (or
// until it is ended), so that its OpenMP team is started once rather than for every file. The
// thread is started with the first task: one that is never needed takes no memory. Should the
// thread not be had, a task runs where its result is asked for.
class Helfer {
 public:
  Helfer() = default;
  ~Helfer() { beenden(); }
  Helfer(const Helfer&) = delete;
  Helfer& operator=(const Helfer&) = delete;

  template <class F>
  auto auftrag(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    {
      std::lock_guard<std::mutex> sperre(start_sperre_);
      if (!gestartet_) {
        gestartet_ = true;
        starten();
      }
    }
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

  // Ends the thread once the tasks given so far have run, and with it its OpenMP team; the next
  // task starts a new one. Not while another thread gives tasks. Never throws.
  void beenden() noexcept;

 private:
  void starten() noexcept;
  void arbeiten();
  std::mutex start_sperre_;
  bool gestartet_ = false;
  std::mutex sperre_;
  std::condition_variable wecken_;
  std::deque<std::function<void()>> auftraege_;
  bool ende_ = false;
  bool laeuft_ = false;
  std::thread faden_;
};

// Up to `faeden` threads for the window's background work (its previews), each started when a
// task finds no thread free, working on its own (openmp_allein) and below the others'
// priority; the tasks begin in the order given. Should no thread be had, a task runs where it
// is given.
class Lader {
 public:
  explicit Lader(int faeden) : hoechstens_(faeden < 1 ? 1 : static_cast<std::size_t>(faeden)) {}
  ~Lader();  // drops the tasks not begun, waits for those under way
  Lader(const Lader&) = delete;
  Lader& operator=(const Lader&) = delete;

  void auftrag(std::function<void()> f);
  void leeren();  // drops the tasks not begun
  void warten();  // until every task begun has ended and none waits

 private:
  void arbeiten();
  const std::size_t hoechstens_;
  std::mutex sperre_;
  std::condition_variable wecken_, fertig_;
  std::deque<std::function<void()>> auftraege_;
  std::vector<std::thread> faeden_;
  std::size_t frei_ = 0, laufend_ = 0;
  bool ende_ = false;
};

}  // namespace quorvel
