#pragma once
// The GTK main thread owns every window and web view. Other threads reach it
// through post_to_main (fire and forget) or call_on_main (waits for a result).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fw::detail {

enum class LoopPhase { NotStarted, Running, Ended };

// Records the calling thread as the one that owns GTK; called once by build.
void mark_main_thread();
bool on_main_thread();
void set_loop_phase(LoopPhase phase);
LoopPhase loop_phase();

// Aborts in debug builds when called off the main thread: a GTK call from a
// worker corrupts state silently, long before anything crashes.
void assert_main_thread_impl(const char* where);
#ifdef NDEBUG
inline void assert_main_thread(const char*) {}
#else
inline void assert_main_thread(const char* where) { assert_main_thread_impl(where); }
#endif

// Queues fn on the main loop, even when called on the main thread. Never runs
// fn on the calling thread, so a worker cannot end up driving GTK while the
// loop is not running. fn's exceptions are caught and logged.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and answers its result: directly when already
// there, otherwise through the loop, waiting for it. Answers `gone` when the
// loop has ended before fn could start.
template <class R>
R call_on_main(std::function<R()> fn, R gone) {
  if (on_main_thread()) return fn();
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    bool started = false, abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  post_to_main([shared, fn = std::move(fn)]() mutable {
    {
      std::lock_guard lock(shared->m);
      if (shared->abandoned) return;
      shared->started = true;
    }
    R r = fn();
    std::lock_guard lock(shared->m);
    shared->result.emplace(std::move(r));
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->m);
  while (!shared->result) {
    shared->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (!shared->result && !shared->started && loop_phase() == LoopPhase::Ended) {
      shared->abandoned = true;
      return gone;
    }
  }
  return std::move(*shared->result);
}

}  // namespace fw::detail
