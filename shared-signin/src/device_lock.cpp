// The device lock: "device.lock" in the record directory, created exclusively
// and holding the creator's process id.
//
// Several processes may judge the same old lock stale at once, and a holder
// may keep its lock past the stale age and see it taken over. So a lock file
// is only ever removed when it is the very file that was examined: it is first
// renamed to a private name and removed only when what was renamed has the
// device, inode and modification time seen before; anything else goes back.
// Our processes also make each change of the name (create, take over,
// release) under an flock of the directory, so that two of them never
// interleave those steps; programs that do not take it still meet the
// exclusive creation and the identity check.
//
// The locks this process holds are listed too, so that a process about to end
// can let their holders finish, or release them itself.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os_error.hpp"
#include "record_dir.hpp"
#include "shared_signin/shared_signin.hpp"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using detail::Fd;

constexpr const char* kLock = "device.lock";
constexpr auto kStaleAfter = 20s;
constexpr auto kRetryEvery = 40ms;
constexpr auto kGatePoll = 1ms;
constexpr auto kReleaseGateWait = 1s;

// What tells one lock file from another, also after a rename.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};

  static FileId of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mtim}; }
  bool operator==(const FileId& other) const {
    return dev == other.dev && ino == other.ino && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
  }
};

// An exclusive flock of the open record directory, around the few steps that
// change the lock's name. Polled rather than waited for, so a stopped process
// holding it delays the others only up to their deadline. Where the file
// system has no flock, the steps go on without it.
class Gate {
 public:
  Gate(int dir_fd, Clock::time_point until) : dir_fd_(dir_fd) {
    for (;;) {
      if (::flock(dir_fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = entered_ = true;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        entered_ = true;
        return;
      }
      if (Clock::now() >= until) return;
      std::this_thread::sleep_for(kGatePoll);
    }
  }
  ~Gate() {
    if (locked_) ::flock(dir_fd_, LOCK_UN);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  bool entered() const { return entered_; }

 private:
  int dir_fd_;
  bool locked_ = false, entered_ = false;
};

bool is_stale(const struct stat& st) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified > kStaleAfter;  // a time in the future is never stale
}

// Gives a lock file that was moved aside its name back, unless a new lock has
// taken the name meanwhile; the moved one then guards nothing any more.
void put_back(int dir_fd, const std::string& aside) {
  if (::renameat2(dir_fd, aside.c_str(), dir_fd, kLock, RENAME_NOREPLACE) == 0) return;
  if (errno != EEXIST && ::linkat(dir_fd, aside.c_str(), dir_fd, kLock, 0) != 0 && errno != EEXIST) {
    ::renameat(dir_fd, aside.c_str(), dir_fd, kLock);  // a file system with neither way
    return;
  }
  ::unlinkat(dir_fd, aside.c_str(), 0);
}

enum class Removal { removed, other_file, absent };

// Removes the lock file when it is still the file that `seen` describes.
Removal remove_if_same(int dir_fd, const FileId& seen) {
  const std::string aside = detail::private_name(std::string(".") + kLock);
  if (::renameat(dir_fd, kLock, dir_fd, aside.c_str()) != 0)
    return errno == ENOENT ? Removal::absent : Removal::other_file;
  struct stat st{};
  if (::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && FileId::of(st) == seen) {
    ::unlinkat(dir_fd, aside.c_str(), 0);
    return Removal::removed;
  }
  put_back(dir_fd, aside);
  return Removal::other_file;
}

// ---------------------------------------------------------------- this process's locks

struct HeldLock {
  fs::path dir;
  FileId file;
  bool releasing = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, HeldLock> held;
  uint64_t next_id = 1;
  bool closing = false;
};

// Never destroyed: a job may still release its lock while the process exits.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

void remove_own(const HeldLock& lock) {
  const auto dir_fd = detail::open_record_dir(lock.dir);
  if (!dir_fd) return;
  // Without the gate too: a lock left behind would hold every program up.
  const Gate gate(dir_fd->get(), Clock::now() + kReleaseGateWait);
  (void)remove_if_same(dir_fd->get(), lock.file);
}

// Removes a lock that was marked as releasing, then unlists it.
void finish_release(uint64_t id, const HeldLock& lock) {
  remove_own(lock);
  auto& r = registry();
  const std::lock_guard guard(r.mutex);
  r.held.erase(id);
  r.changed.notify_all();
}

void release_held(uint64_t id) {
  auto& r = registry();
  HeldLock lock;
  {
    const std::lock_guard guard(r.mutex);
    const auto it = r.held.find(id);
    if (it == r.held.end() || it->second.releasing) return;  // released for its holder at exit
    it->second.releasing = true;
    lock = it->second;
  }
  finish_release(id, lock);
}

// ---------------------------------------------------------------- taking the lock

enum class Attempt { taken, busy, closing, failed };

// Creates the lock file and lists it, in one step as seen from the exit path.
Attempt try_create(int dir_fd, const fs::path& dir, uint64_t& id, std::string& error) {
  auto& r = registry();
  const std::lock_guard guard(r.mutex);
  if (r.closing) return Attempt::closing;
  const Fd fd(::openat(dir_fd, kLock, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return Attempt::busy;
    error = last_os_error();
    return Attempt::failed;
  }
  const std::string content = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const auto written = ::write(fd.get(), content.data(), content.size());  // the lock counts without it
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    error = last_os_error();
    ::unlinkat(dir_fd, kLock, 0);  // just made under the gate: still ours
    return Attempt::failed;
  }
  id = r.next_id++;
  r.held.emplace(id, HeldLock{dir, FileId::of(st)});
  return Attempt::taken;
}

// Removes a stale lock file; answers whether the name may be free now.
bool take_over_stale(int dir_fd) {
  struct stat st{};
  if (::fstatat(dir_fd, kLock, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode) || !is_stale(st)) return false;
  return remove_if_same(dir_fd, FileId::of(st)) != Removal::other_file;
}

Attempt attempt(int dir_fd, const fs::path& dir, uint64_t& id, std::string& error) {
  for (int round = 0; round < 3; ++round) {
    const Attempt a = try_create(dir_fd, dir, id, error);
    if (a != Attempt::busy || !take_over_stale(dir_fd)) return a;
  }
  return Attempt::busy;
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : file_(std::move(other.file_)), id_(std::exchange(other.id_, 0)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void DeviceLock::release() {
  if (id_ != 0) release_held(std::exchange(id_, 0));
}

std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(const fs::path& dir,
                                                                          std::chrono::nanoseconds timeout) {
  if (auto made = detail::make_directory(dir); !made) return std::unexpected(made.error());
  const auto dir_fd = detail::open_record_dir(dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  const auto start = Clock::now();
  const auto until = start + std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24 * 365));
  for (;;) {
    uint64_t id = 0;
    std::string error;
    Attempt outcome = Attempt::busy;
    {
      const Gate gate(dir_fd->get(), until);
      if (gate.entered()) outcome = attempt(dir_fd->get(), dir, id, error);
    }
    switch (outcome) {
      case Attempt::taken: return std::optional<DeviceLock>(DeviceLock(dir / kLock, id));
      case Attempt::failed: return std::unexpected(error);
      case Attempt::closing: return std::optional<DeviceLock>{};
      case Attempt::busy: break;
    }
    if (Clock::now() - start >= timeout) return std::optional<DeviceLock>{};
    std::this_thread::sleep_for(kRetryEvery);
  }
}

void release_device_locks_before_exit(std::chrono::nanoseconds grace) {
  auto& r = registry();
  std::vector<std::pair<uint64_t, HeldLock>> left;
  {
    std::unique_lock guard(r.mutex);
    r.closing = true;
    r.changed.wait_for(guard, grace, [&] { return r.held.empty(); });
    for (auto& [id, lock] : r.held) {
      if (lock.releasing) continue;
      lock.releasing = true;
      left.emplace_back(id, lock);
    }
  }
  for (const auto& [id, lock] : left) finish_release(id, lock);
  std::unique_lock guard(r.mutex);
  // Releases that other threads began are a few file steps from done.
  r.changed.wait_for(guard, 2 * kReleaseGateWait, [&] { return r.held.empty(); });
}

}  // namespace shared_signin
