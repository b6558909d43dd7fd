/*
 * Drives the shared runtime from outside: tasks given to spawn, and blocking jobs whose result or
 * failure comes back through a callback. Each test hands work over, then waits on a future with a
 * time limit, so lost work shows up as a failed wait and not as a hang. All tests use the one
 * shared runtime, so threads lost in one test would also be missing in the next.
 */
#include <gtest/gtest.h>

#include <future>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/framework.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Runtime, SpawnRunsOffTheCallingThread) {
  std::promise<std::thread::id> ran;
  auto id = ran.get_future();
  fw::Runtime::shared().spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(Runtime, SpawnBlockingDeliversResultOrFailure) {
  struct Case {
    const char* row;
    std::function<int()> job;
    fw::Result<int> expected;
  } cases[] = {
      {"value", [] { return 42; }, 42},
      {"throws an exception", []() -> int { throw std::runtime_error("disk on fire"); },
       std::unexpected("disk on fire")},
      {"throws something else", []() -> int { throw 7; }, std::unexpected("the job ended abnormally")},
  };
  // A thrown std::exception arrives as its what() text; a thrown int has no text, so a fixed
  // message takes its place.
  for (auto& c : cases) {
    std::promise<fw::Result<int>> done;
    auto result = done.get_future();
    fw::Runtime::shared().spawn_blocking<int>(c.job, [&done](fw::Result<int> r) { done.set_value(std::move(r)); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << c.row;
    EXPECT_EQ(result.get(), c.expected) << c.row;
  }
}

TEST(Runtime, BlockingJobsDoNotWaitForEachOther) {
  // More jobs than worker threads, each waiting (bounded) until all of them
  // have started: every job sees the others only when the blocking pool runs
  // them all at once.
  const int jobs = int(std::max(2u, std::thread::hardware_concurrency())) * 2 + 2;
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    int started = 0, finished = 0, met = 0;
    std::promise<void> all_done;
  };
  // Jobs and callbacks each hold a copy of this pointer, so the state outlives the test body if
  // the wait below gives up early.
  auto meeting = std::make_shared<Meeting>();
  for (int i = 0; i < jobs; ++i)
    fw::Runtime::shared().spawn_blocking<bool>(
        [meeting, jobs] {
          std::unique_lock lock(meeting->m);
          ++meeting->started;
          meeting->cv.notify_all();
          // Waiting releases the mutex, so the other jobs can get in and count themselves. With 8
          // hardware threads there are 18 jobs, and the 18th wakes the rest.
          return meeting->cv.wait_for(lock, 10s, [&] { return meeting->started == jobs; });
        },
        [meeting, jobs](fw::Result<bool> met) {
          std::lock_guard lock(meeting->m);
          if (met.value_or(false)) ++meeting->met;
          if (++meeting->finished == jobs) meeting->all_done.set_value();
        });
  // Twice the jobs' own limit of 10 seconds, so jobs that time out can still report and the count
  // below shows how many met.
  ASSERT_EQ(meeting->all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(meeting->met, jobs);
}

TEST(Runtime, ThrowingTasksLeaveThePoolWorking) {
  // More throwing tasks than worker threads: a worker that died with its task
  // would leave the last task below unrun.
  const int throwing = int(std::max(2u, std::thread::hardware_concurrency())) + 2;
  for (int i = 0; i < throwing; ++i) fw::Runtime::shared().spawn([] { throw std::runtime_error("task failed"); });
  for (int i = 0; i < throwing; ++i) fw::Runtime::shared().spawn([] { throw 7; });
  std::promise<void> ran;
  auto done = ran.get_future();
  fw::Runtime::shared().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(Runtime, TasksMayOwnMoveOnlyValues) {
  auto value = std::make_unique<int>(5);
  std::promise<int> seen;
  auto got = seen.get_future();
  // A closure that owns a unique_ptr cannot be copied, so spawn has to take and store its task by
  // moving alone.
  fw::Runtime::shared().spawn([v = std::move(value), &seen] { seen.set_value(*v); });
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), 5);
}

}  // namespace
