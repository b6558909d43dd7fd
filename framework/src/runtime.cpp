// The run time: a fixed worker pool for asynchronous commands and a growing
// pool for blocking jobs. Both live for the whole process and are never torn
// down, so a job still blocked at exit cannot hold the exit up.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "framework/framework.hpp"

namespace fw {
namespace {

// Runs task, turning anything it throws into a failure text.
std::optional<std::string> run_guarded(Runtime::Task& task) {
  try {
    task();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("the job ended abnormally");
  }
}

class Pool {
 public:
  Pool(size_t min_threads, size_t max_threads) : max_threads_(max_threads) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < min_threads; ++i) start_thread();
  }

  void post(Runtime::Task task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A blocking pool grows while every thread is busy, so that one slow job
    // never holds up the next.
    if (idle_ < queue_.size() && threads_ < max_threads_) start_thread();
    ready_.notify_one();
  }

 private:
  void start_thread() {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    for (;;) {
      Runtime::Task task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      if (auto failure = run_guarded(task)) std::fprintf(stderr, "task failed: %s\n", failure->c_str());
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Runtime::Task> queue_;
  size_t threads_ = 0, idle_ = 0;
  const size_t max_threads_;
};

Pool& workers() {
  static Pool* pool = [] {
    const size_t n = std::max<size_t>(2, std::thread::hardware_concurrency());
    return new Pool(n, n);
  }();
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(0, 64);
  return *pool;
}

}  // namespace

Runtime& Runtime::shared() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Task task) { workers().post(std::move(task)); }

void Runtime::spawn_blocking_raw(Task job, std::move_only_function<void(std::optional<std::string>)> done) {
  blocking().post([job = std::move(job), done = std::move(done)]() mutable {
    auto failure = run_guarded(job);
    workers().post([done = std::move(done), failure = std::move(failure)]() mutable { done(failure); });
  });
}

}  // namespace fw
