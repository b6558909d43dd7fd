#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shared_signin/shared_signin.hpp"
#include "test_env.hpp"

namespace ss = shared_signin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using signin_test::ScopedEnv;
using signin_test::ScratchDir;

namespace {

struct DirCase {
  const char* name;
  std::optional<std::string> own, runtime, tmpdir, home;
  std::string expected;
};

TEST(SigninDir, Rules) {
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

void write_file(const fs::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

struct MarkerCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no marker file
  int64_t expected;
};

TEST(SignedOutMarker, Reads) {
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
  EXPECT_GT(ss::read_signed_out_at(dir), first);

  const int64_t future = ss::now_millis() + 86'400'000;
  write_file(dir / "signed-out-at", std::to_string(future));
  ss::write_signed_out_at(dir);
  EXPECT_EQ(ss::read_signed_out_at(dir), future + 1);
  std::ifstream in(dir / "signed-out-at");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(future + 1) + "\n");
}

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
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  std::ifstream in(dir / "device.lock");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(::getpid()) + "\n");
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
  std::chrono::milliseconds min_wait, max_wait;
};

TEST(DeviceLock, StaleRule) {
  const HeldCase cases[] = {
      {"fresh lock waits out the timeout", 5s, 3000ms, false, 3000ms, 3500ms},
      {"21 s old is taken at once", 21s, 3000ms, true, 0ms, 200ms},
      {"19 s old is taken after about a second", 19s, 3000ms, true, 900ms, 2000ms},
      {"future time is never stale", -3600s, 300ms, false, 300ms, 800ms},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    write_file(scratch.path() / "device.lock", "1\n");
    set_mtime(scratch.path() / "device.lock", -c.age);
    const auto start = std::chrono::steady_clock::now();
    auto lock = ss::acquire_device_lock(scratch.path(), c.timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(lock.has_value()) << c.name << ": " << lock.error();
    EXPECT_EQ(lock->has_value(), c.acquired) << c.name;
    EXPECT_GE(waited, c.min_wait) << c.name;
    EXPECT_LE(waited, c.max_wait) << c.name;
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
  fs::create_directory_symlink(real, link);

  const auto lock = ss::acquire_device_lock(link, 100ms);
  EXPECT_FALSE(lock.has_value());
  EXPECT_FALSE(fs::exists(real / "device.lock"));
  EXPECT_EQ(ss::read_signed_out_at(link), 0);
  EXPECT_EQ(ss::read_signed_out_at(real), 99);

  write_file(scratch.path() / "plain", "");
  EXPECT_FALSE(ss::acquire_device_lock(scratch.path() / "plain", 100ms).has_value());

  if (::geteuid() == 0) {
    const fs::path foreign = scratch.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ss::acquire_device_lock(foreign, 100ms).has_value());
  }
}

TEST(DeviceLock, LinkedLockAndMarkerFilesAreNotFollowed) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
  fs::create_directory(dir);
  write_file(scratch.path() / "target", "5\n");
  fs::create_symlink(scratch.path() / "target", dir / "signed-out-at");
  EXPECT_EQ(ss::read_signed_out_at(dir), 0);
  ss::write_signed_out_at(dir);
  std::ifstream in(scratch.path() / "target");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "5\n");
}

TEST(DeviceLock, ProcessesRacingNeverHoldItTogether) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "rec";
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
        auto lock = ss::acquire_device_lock(dir, 20s);
        if (!lock || !lock->has_value()) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(2ms);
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

struct SwitchCase {
  std::optional<std::string> value;
  bool enabled;
};

TEST(SharedSigninSwitch, Values) {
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
