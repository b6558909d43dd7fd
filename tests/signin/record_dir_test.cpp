/*
 * Exercises, on a real file system, what sign-in processes share: the record directory chosen from
 * the environment, the marker file holding a time in milliseconds, and the device lock file,
 * followed by the switch that turns sharing off. Tests that touch files work in scratch
 * directories. Calls that might hang, must be killed or have to compete run in forked children,
 * which report through exit codes or through counters in shared memory. An acquired lock comes
 * back in two layers, an outer result for errors and an inner optional for whether the lock was
 * obtained.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "shared_signin/shared_signin.hpp"
#include "test_env.hpp"

namespace ss = shared_signin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using signin_test::ScopedEnv;
using signin_test::ScratchDir;
using signin_test::make_socket;

namespace {

struct DirCase {
  const char* name;
  // An empty optional stands for a variable that is not set, "" for one that is set to nothing;
  // the rules treat both as missing when choosing a directory.
  std::optional<std::string> own, runtime, tmpdir, home;
  std::string expected;
};

TEST(SigninDir, Rules) {
  // The own directory wins and is used without a suffix. After it come the runtime directory,
  // TMPDIR and /tmp, each extended by a name whose last eight hex digits depend on HOME: an unset
  // HOME and "\xff" give the same digits, "a" gives different ones.
  const DirCase cases[] = {
      {"own directory as it is", "/x/own", "/run/u", "/t", "/home/a", "/x/own"},
      {"empty own directory ignored", "", "/run/u", "/t", std::nullopt, "/run/u/velto-signin-84222325"},
      {"no runtime dir, no HOME", std::nullopt, std::nullopt, "/t", std::nullopt, "/t/velto-signin-84222325"},
      {"empty runtime dir falls back", std::nullopt, "", "/t", std::nullopt, "/t/velto-signin-84222325"},
      {"no TMPDIR gives /tmp", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/velto-signin-84222325"},
      {"HOME=a", std::nullopt, "/run/u", "/t", "a", "/run/u/velto-signin-8601ec8c"},
      {"HOME not UTF-8 hashes as empty", std::nullopt, "/run/u", "/t", "\xff", "/run/u/velto-signin-84222325"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"VELTO_SIGNIN_DIR", c.own}, {"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", c.tmpdir}, {"HOME", c.home}};
    EXPECT_EQ(ss::signin_dir().string(), c.expected) << c.name;
  }
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test already sees the content. It follows links and replaces what the file held.
void write_file(const fs::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

struct MarkerCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no marker file
  int64_t expected;
};

TEST(SignedOutMarker, Reads) {
  // Blanks around the number and one sign are accepted, but the rest must be a number as a whole:
  // "12ab" reads as 0, not 12. 9223372036854775808 is one more than the largest int64_t and also
  // reads as 0 instead of being clamped.
  const MarkerCase cases[] = {
      {"13 digits between blanks", " \n 1700000000123 \n\t", 1700000000123},
      {"plus seven", "+7", 7},
      {"minus five", "-5\n", -5},
      {"letters", "12ab", 0},
      {"empty file", "", 0},
      {"plus and minus", "+-5", 0},
      {"past 64 bits", "9223372036854775808", 0},
      {"not UTF-8", "1\xff", 0},
      {"no file", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0700);
    if (c.content) write_file(dir.path() / "signed-out-at", *c.content);
    EXPECT_EQ(ss::read_signed_out_at(dir.path()), c.expected) << c.name;
  }
}

TEST(SignedOutMarker, GrowsOnEveryWrite) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "a" / "b";  // made by the write
  const int64_t before = ss::now_millis();
  ss::write_signed_out_at(dir);
  const int64_t first = ss::read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_LE(first, ss::now_millis());
  ss::write_signed_out_at(dir);
  // Strictly greater, although both writes may fall into the same millisecond; the clock alone
  // would not guarantee that.
  EXPECT_GT(ss::read_signed_out_at(dir), first);

  // 86'400'000 ms is one day, so the marker is ahead of the clock, as it would be after the clock
  // was set back. The next write must still grow and therefore gives the old value plus one, not
  // the present time.
  const int64_t future = ss::now_millis() + 86'400'000;
  write_file(dir / "signed-out-at", std::to_string(future));
  ss::write_signed_out_at(dir);
  EXPECT_EQ(ss::read_signed_out_at(dir), future + 1);
  std::ifstream in(dir / "signed-out-at");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(future + 1) + "\n");
}

// A negative offset lies in the past. The time is split for timespec, so 1'500'000'000 ns becomes
// 1 s and 500'000'000 ns. A failing ASSERT leaves only this helper; the calling test is marked as
// failed but runs on.
void set_mtime(const fs::path& file, std::chrono::seconds offset_from_now) {
  const auto when = std::chrono::system_clock::now() + offset_from_now;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(DeviceLock, TakesAFreeLockWritesItsPidAndReleasesOnce) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
  auto lock = ss::acquire_device_lock(dir, 3s);
  // The outer value is tested first because lock-> may only be used when there is no error. An
  // error means the directory could not be used, an empty inner optional that the lock was not
  // obtained.
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  std::ifstream in(dir / "device.lock");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(::getpid()) + "\n");
  // The test never creates "rec", so this also checks that acquiring makes the directory, open to
  // its owner only (0700).
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  (*lock)->release();
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  write_file(dir / "device.lock", "someone else\n");
  (*lock)->release();  // already released: must not remove another's lock
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

struct HeldCase {
  const char* name;
  std::chrono::seconds age;  // negative: modified in the future
  std::chrono::milliseconds timeout;
  bool acquired;
  // The lower bound shows that the call really waited, the upper one leaves room for polling and a
  // busy machine.
  std::chrono::milliseconds min_wait, max_wait;
};

TEST(DeviceLock, StaleRule) {
  // The rows enclose a limit of 20 s. A lock that is 19 s old when the call starts crosses it
  // about one second later, well inside the 3 s timeout, so it is taken after a wait. One that is
  // 5 s old reaches only 8 s and outlasts the timeout.
  const HeldCase cases[] = {
      {"fresh lock waits out the timeout", 5s, 3000ms, false, 3000ms, 3500ms},
      {"21 s old is taken at once", 21s, 3000ms, true, 0ms, 200ms},
      {"19 s old is taken after about a second", 19s, 3000ms, true, 900ms, 2000ms},
      {"future time is never stale", -3600s, 300ms, false, 300ms, 800ms},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    write_file(scratch.path() / "device.lock", "1\n");
    // The sign turns an age into an offset from now: 21 s becomes 21 s ago, and -3600 s becomes
    // one hour ahead.
    set_mtime(scratch.path() / "device.lock", -c.age);
    const auto start = std::chrono::steady_clock::now();
    auto lock = ss::acquire_device_lock(scratch.path(), c.timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(lock.has_value()) << c.name << ": " << lock.error();
    EXPECT_EQ(lock->has_value(), c.acquired) << c.name;
    EXPECT_GE(waited, c.min_wait) << c.name;
    EXPECT_LE(waited, c.max_wait) << c.name;
    // Giving up must leave the other holder's file in place.
    if (!c.acquired) {
      EXPECT_TRUE(fs::exists(scratch.path() / "device.lock")) << c.name;
    }
  }
}

TEST(DeviceLock, UnsafeDirectoryIsRefused) {
  ScratchDir scratch;
  const fs::path real = scratch.path() / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  write_file(real / "signed-out-at", "99\n");
  const fs::path link = scratch.path() / "link";
  // The target is a directory that works under its own name: the same marker reads as 99 through
  // "real" and as 0 through "link". The refusal therefore comes from the link, and no lock file
  // may appear in the target either.
  fs::create_directory_symlink(real, link);

  const auto lock = ss::acquire_device_lock(link, 100ms);
  EXPECT_FALSE(lock.has_value());
  EXPECT_FALSE(fs::exists(real / "device.lock"));
  EXPECT_EQ(ss::read_signed_out_at(link), 0);
  EXPECT_EQ(ss::read_signed_out_at(real), 99);

  write_file(scratch.path() / "plain", "");
  EXPECT_FALSE(ss::acquire_device_lock(scratch.path() / "plain", 100ms).has_value());

  // Giving a directory to another user needs root, so this part is skipped for ordinary users.
  if (::geteuid() == 0) {
    const fs::path foreign = scratch.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ss::acquire_device_lock(foreign, 100ms).has_value());
  }
}

// Runs f in a child process; its exit code, or nothing when it was still
// running after the timeout (it is then killed).
std::optional<int> in_child(const std::function<int()>& f, std::chrono::milliseconds timeout = 5s) {
  const pid_t pid = ::fork();
  // _exit ends the child without running exit handlers or static destructors inherited from the
  // test program.
  if (pid == 0) ::_exit(f());
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child is still running, which keeps the loop polling
  // until the deadline.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A child ended by a signal gives 128 plus the signal number, for example 139 for signal 11, so
  // a crash is not mistaken for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string. Opening a FIFO here could block, so
// callers check the file type first where one may be present.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct PlantedCase {
  const char* name;
  // Receives the marker's name and a path outside the record directory, which the link rows use as
  // their target.
  std::function<void(const fs::path& marker, const fs::path& outside)> plant;
  bool replaced_by_write;  // the written marker takes the name
};

// What sits at the marker's name is only ever read when it is a regular
// file, never waited on, and never written through.
TEST(SignedOutMarker, WhatIsNotARegularFileReadsAsZeroAndIsNotWrittenThrough) {
  const PlantedCase cases[] = {
      {"fifo", [](const fs::path& m, const fs::path&) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, true},
      {"directory", [](const fs::path& m, const fs::path&) { fs::create_directory(m); }, false},
      {"link to a file holding 5",
       [](const fs::path& m, const fs::path& outside) {
         write_file(outside, "5\n");
         fs::create_symlink(outside, m);
       },
       true},
      {"link to a fifo",
       [](const fs::path& m, const fs::path& outside) {
         ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
         fs::create_symlink(outside, m);
       },
       true},
      {"socket", [](const fs::path& m, const fs::path&) { make_socket(m); }, true},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const fs::path dir = scratch.path() / "rec";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    const fs::path marker = dir / "signed-out-at", outside = scratch.path() / "outside";
    c.plant(marker, outside);
    // Type and text are noted before the write and compared after it. symlink_status looks at the
    // name itself, and rows that plant nothing outside expect it to be still absent afterwards.
    // Only a regular file is read, since "outside" may be a FIFO.
    const auto outside_before = fs::symlink_status(outside).type();
    const std::string outside_text = fs::is_regular_file(outside) ? read_file(outside) : "";

    // Opening a FIFO for reading can wait forever for a writer. In the child such a hang comes
    // back as nothing, which differs from 0, so the row fails after 5 s and the run goes on.
    EXPECT_EQ(in_child([&] { return ss::read_signed_out_at(dir) == 0 ? 0 : 1; }), 0) << c.name << ": read";
    const int64_t before = ss::now_millis();
    // The comma expression makes the child answer 0 whatever the write did, so only a crash or a
    // hang shows here; the effect of the write is checked below.
    EXPECT_EQ(in_child([&] { return ss::write_signed_out_at(dir), 0; }), 0) << c.name << ": write";
    if (c.replaced_by_write) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(marker))) << c.name;
      EXPECT_GE(ss::read_signed_out_at(dir), before) << c.name;
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(marker))) << c.name;
    }
    EXPECT_EQ(fs::symlink_status(outside).type(), outside_before) << c.name;
    if (fs::is_regular_file(outside)) {
      EXPECT_EQ(read_file(outside), outside_text) << c.name;
    }
  }
}

// A writer killed at any moment leaves the old marker or the new one, whole;
// a reader meanwhile never sees anything else either.
TEST(SignedOutMarker, KilledWriterNeverLeavesAnEmptyOrPartialMarker) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
  // Creates the directory and a first whole marker, so that the reader finds one even before the
  // first child has written.
  ss::write_signed_out_at(dir);
  // regex_match must cover the whole text, so an empty file, missing digits or a missing line feed
  // count as torn. Present-day times in milliseconds have 13 digits.
  const std::regex whole("[0-9]{13}\n");
  int torn = 0;
  for (int round = 0; round < 300; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ss::write_signed_out_at(dir);
    }
    // The time until the kill runs from 200 to 2013 microseconds in steps of 37, so that it
    // strikes at different points of a write. The 300 rounds pass through that range six times.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200 + 37 * (round % 50));
    while (std::chrono::steady_clock::now() < until)
      if (!std::regex_match(read_file(dir / "signed-out-at"), whole)) ++torn;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so this reads the state it left behind, with no writer
    // active.
    if (!std::regex_match(read_file(dir / "signed-out-at"), whole)) ++torn;
  }
  EXPECT_EQ(torn, 0);
}

TEST(DeviceLock, LinkedLockAndMarkerFilesAreNotFollowed) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
  fs::create_directory(dir);
  write_file(scratch.path() / "target", "5\n");
  fs::create_symlink(scratch.path() / "target", dir / "signed-out-at");
  EXPECT_EQ(ss::read_signed_out_at(dir), 0);
  ss::write_signed_out_at(dir);
  // Opens the target under its own name, because the write may replace the link but must not
  // change the file it pointed to.
  std::ifstream in(scratch.path() / "target");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "5\n");
}

TEST(DeviceLock, ProcessesRacingNeverHoldItTogether) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
  // Ordinary memory is copied by fork, so each child would count for itself. The shared mapping,
  // with the counters constructed in it before the first fork, gives all processes the same two
  // atomics.
  auto* shared = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>& holders = *new (shared) std::atomic<int>(0);
  std::atomic<int>& overlaps = *new (shared + 1) std::atomic<int>(0);

  constexpr int kChildren = 6, kRounds = 15;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int taken = 0;
      for (int round = 0; round < kRounds; ++round) {
        // The 90 turns of 2 ms add up to 180 ms of holding, so 20 s is ample and a child that
        // misses a turn points to a real problem.
        auto lock = ss::acquire_device_lock(dir, 20s);
        if (!lock || !lock->has_value()) continue;
        // fetch_add returns the count before the addition; anything but 0 means another process is
        // inside at this moment.
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(2ms);
        // The count must drop while the lock is still held, or the next holder would see an
        // overlap that did not happen. The lock itself is given up when it goes out of scope at
        // the end of the round.
        holders.fetch_sub(1);
        ++taken;
      }
      ::_exit(taken == kRounds ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child missed a turn";
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  ::munmap(shared, 2 * sizeof(std::atomic<int>));
}

// Several processes find the same old lock at once; each that gets in counts
// itself inside while it holds the lock.
TEST(DeviceLock, ProcessesTakingOverOneStaleLockNeverHoldItTogether) {
  auto* shared = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, 4 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>& waiting = *new (shared) std::atomic<int>(0);
  std::atomic<int>& go = *new (shared + 1) std::atomic<int>(0);
  std::atomic<int>& inside = *new (shared + 2) std::atomic<int>(0);
  std::atomic<int>& most_inside = *new (shared + 3) std::atomic<int>(0);

  constexpr int kProcesses = 8, kTrials = 60;
  int trials_with_two_inside = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    ScratchDir scratch;
    const fs::path dir = scratch.path() / "rec";
    fs::create_directory(dir);
    write_file(dir / "device.lock", "1\n");
    // 30 s is past the stale limit, so all children may try to take the lock over immediately.
    set_mtime(dir / "device.lock", -30s);
    // Resetting is possible here because the children of the previous trial have all been reaped
    // and no new one has been forked.
    waiting = 0, go = 0, inside = 0, most_inside = 0;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Each child reports that it is ready and then spins without sleeping, so that all eight
        // reach the old lock as nearly together as possible. The parent opens the gate only when
        // the count has reached eight.
        waiting.fetch_add(1);
        while (go.load() == 0) {
        }
        auto lock = ss::acquire_device_lock(dir, 3s);
        if (!lock || !lock->has_value()) ::_exit(1);
        const int now_inside = inside.fetch_add(1) + 1;
        // Raises the shared maximum without losing a higher one. A failed exchange loads the
        // current value into most: if this process has 2 and another has just stored 3, then 2 > 3
        // is false and the loop ends.
        for (int most = most_inside.load(); now_inside > most && !most_inside.compare_exchange_weak(most, now_inside);) {
        }
        std::this_thread::sleep_for(3ms);
        // Counted out before the release, so a successor never meets the old count. The release is
        // explicit because _exit runs no destructors.
        inside.fetch_sub(1);
        (*lock)->release();
        ::_exit(0);
      }
      children.push_back(pid);
    }
    while (waiting.load() < kProcesses) std::this_thread::yield();
    go = 1;
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process did not get the lock in time";
    }
    if (most_inside.load() > 1) ++trials_with_two_inside;
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << "trial " << trial;
  }
  EXPECT_EQ(trials_with_two_inside, 0) << "of " << kTrials << " trials";
  ::munmap(shared, 4 * sizeof(std::atomic<int>));
}

struct ReleaseCase {
  const char* name;
  std::function<void(const fs::path& lock_file)> meanwhile;  // what happens while the lock is held
  std::optional<std::string> left;                           // the lock file's content afterwards
};

// A holder removes the lock file it made, and nothing else: not a successor's
// lock that took the name after its own was judged stale.
TEST(DeviceLock, ReleaseRemovesOnlyItsOwnFile) {
  // Each action runs between acquiring and releasing, and the holder is not told of it. It has to
  // find out at release time whether the file under the name is still its own.
  const ReleaseCase cases[] = {
      {"own lock", [](const fs::path&) {}, std::nullopt},
      {"successor's lock",
       [](const fs::path& file) {
         fs::remove(file);
         write_file(file, "4242\n");
       },
       "4242\n"},
      {"successor's lock with the same age",
       [](const fs::path& file) {
         const auto age = fs::last_write_time(file);
         // Renaming keeps the old file in existence, so the new one cannot be given its inode
         // number. As the modification time is copied too, age alone cannot tell the two apart.
         fs::rename(file, file.parent_path() / "old");
         write_file(file, "4243\n");
         fs::last_write_time(file, age);
       },
       "4243\n"},
      {"no lock", [](const fs::path& file) { fs::remove(file); }, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    auto lock = ss::acquire_device_lock(scratch.path(), 1s);
    ASSERT_TRUE(lock && lock->has_value()) << c.name;
    const fs::path file = scratch.path() / "device.lock";
    c.meanwhile(file);
    (*lock)->release();
    EXPECT_FALSE((*lock)->held()) << c.name;
    if (c.left) {
      EXPECT_EQ(read_file(file), *c.left) << c.name;
    } else {
      // symlink_status does not follow links, so even a dangling link under this name would count
      // as left behind.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name;
    }
    // The release must not leave helper files of its own; "old" is allowed because one of the rows
    // creates it.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
      EXPECT_TRUE(entry.path().filename() == "device.lock" || entry.path().filename() == "old")
          << c.name << ": left behind " << entry.path();
  }
}

// A process about to end lets a holder that finishes in time release its
// lock itself, releases the lock of one that does not, and takes no new one.
TEST(DeviceLock, NoLockOutlivesTheProcess) {
  ScratchDir scratch;
  const fs::path quick = scratch.path() / "quick", stuck = scratch.path() / "stuck";
  // Runs in a child because the process gives out no device locks after this call, which would
  // break later tests in the same program.
  const auto code = in_child([&] {
    auto stuck_lock = ss::acquire_device_lock(stuck, 1s);
    // Two flags are needed for the wait below: if the quick lock cannot be acquired, quick_taken
    // stays false and only quick_released ends the loop.
    std::atomic<bool> quick_taken = false, quick_released = false;
    std::thread quick_job([&] {
      auto lock = ss::acquire_device_lock(quick, 1s);
      quick_taken = lock && lock->has_value();
      // 300 ms is well within the 2 s allowed below, so this holder has time to release its lock
      // itself.
      std::this_thread::sleep_for(300ms);
      if (quick_taken) (*lock)->release();
      quick_released = true;
    });
    while (!quick_taken && !quick_released) std::this_thread::yield();
    ss::release_device_locks_before_exit(2s);
    // Read before the join, since afterwards it would be true in any case. Here it shows that the
    // call waited for the quick holder.
    const bool quick_done_first = quick_released.load();
    quick_job.join();
    // The exit code names the stage that failed: 1 for the setup or the order, 2 for a lock file
    // left over, 3 for a lock given out too late.
    if (!stuck_lock || !stuck_lock->has_value() || !quick_done_first) return 1;
    if (fs::exists(stuck / "device.lock") || fs::exists(quick / "device.lock")) return 2;
    const auto late = ss::acquire_device_lock(scratch.path() / "late", 1s);
    // The refusal is not an error but an empty inner optional, the same answer as after a timeout.
    if (!late || late->has_value() || fs::exists(scratch.path() / "late" / "device.lock")) return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

struct SwitchCase {
  std::optional<std::string> value;
  bool enabled;
};

TEST(SharedSigninSwitch, Values) {
  // Only a single "0", with blanks around it allowed, switches sharing off. Other values, such as
  // "00", "false" or an empty string, leave it on, as does an unset variable.
  const SwitchCase cases[] = {
      {std::nullopt, true}, {"0", false}, {" 0 ", false}, {"\t0\n", false},
      {"00", true},         {"false", true}, {"", true}, {"1", true},
      {"0\xC0\xA0", true},  // not UTF-8
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"VELTO_SHARED_SIGNIN", c.value}};
    EXPECT_EQ(ss::shared_signin_enabled(), c.enabled) << "value: " << c.value.value_or("(unset)");
  }
}

}  // namespace
