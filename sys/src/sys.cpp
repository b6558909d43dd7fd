#include "sys/sys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace sys {
namespace {

// Resolves a bare program name on PATH the way a shell does: the first
// regular, executable file wins. Done before spawning so that the error of a
// missing program is the usual ENOENT.
Result<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(os_error_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int first_error = ENOENT;
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      first_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(os_error_text(first_error));
}

std::vector<std::string> build_environment(const Command& cmd) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : cmd.env) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : cmd.env) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int add_stdio(posix_spawn_file_actions_t* fa, Stdio mode, int target, int pipe_write) {
  switch (mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe:
      if (pipe_write < 0)
        return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0);
      return posix_spawn_file_actions_adddup2(fa, pipe_write, target);
  }
  return 0;
}

// Starts the child; pipe write ends (when given) become its stdout and stderr.
// With own_group the child leads a new process group, so that it and whatever
// it starts can be ended together.
Result<pid_t> start(const Command& cmd, int out_write, int err_write, bool own_group) {
  auto program = resolve_program(cmd.program);
  if (!program) return std::unexpected(program.error());
  std::vector<std::string> argv_s;
  argv_s.push_back(cmd.program);
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  auto env_s = build_environment(cmd);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int rc = add_stdio(&fa, cmd.in, 0, -1);
  if (rc == 0) rc = add_stdio(&fa, cmd.out, 1, out_write);
  if (rc == 0) rc = add_stdio(&fa, cmd.err, 2, err_write);
  // Libraries open descriptors without close-on-exec; none of them is the
  // child's business.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // The child starts with default signal dispositions and an empty mask, whatever
  // the parent's threads have blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return pid;
}

// The children whose result someone waits for, each the leader of its group.
// Once the shell is ending they are no longer reaped: a group id stays taken
// while its unreaped leader exists, so no signal meant for it can reach a
// stranger that was given the same number.
struct Waited {
  std::mutex mutex;
  std::set<pid_t> pids;
  bool ending = false;
};

Waited& waited() {
  static Waited* w = new Waited();  // never destroyed: threads may still wait at exit
  return *w;
}

Result<pid_t> start_waited(const Command& cmd, int out_write, int err_write) {
  Waited& w = waited();
  std::lock_guard lock(w.mutex);
  if (w.ending) return std::unexpected(os_error_text(ECANCELED));
  auto pid = start(cmd, out_write, err_write, true);
  if (pid) w.pids.insert(*pid);
  return pid;
}

ExitStatus decode(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.exited = true;
    s.code = info.si_status;
  } else {
    s.signal = info.si_status;
  }
  return s;
}

// Whether the child has ended, leaving it unreaped; with block, waits for it.
Result<std::optional<siginfo_t>> ended(pid_t pid, bool block) {
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, id_t(pid), &info, flags) != 0)
    if (errno != EINTR) return std::unexpected(last_os_error());
  if (info.si_pid != pid) return std::optional<siginfo_t>();
  return std::optional(info);
}

// Reaps an ended waited child and forgets it, unless the shell is ending.
ExitStatus reap(pid_t pid, const siginfo_t& info) {
  Waited& w = waited();
  std::lock_guard lock(w.mutex);
  if (!w.ending) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
    w.pids.erase(pid);
  }
  return decode(info);
}

// A child that can no longer be waited for is not ours to signal either.
void forget(pid_t pid) {
  Waited& w = waited();
  std::lock_guard lock(w.mutex);
  w.pids.erase(pid);
}

// Whether the child has ended; a failing check counts as ended, since the
// child can no longer be waited for.
bool has_ended(pid_t pid) {
  auto info = ended(pid, false);
  return !info || info->has_value();
}

// The child's status once it has ended, reaped; with block, waits for that.
// A child that cannot be waited for is forgotten.
Result<std::optional<ExitStatus>> collect(pid_t pid, bool block) {
  auto info = ended(pid, block);
  if (!info) {
    forget(pid);
    return std::unexpected(info.error());
  }
  if (!*info) return std::optional<ExitStatus>();
  return std::optional(reap(pid, **info));
}

Result<ExitStatus> wait_for(pid_t pid) {
  auto status = collect(pid, true);
  if (!status) return std::unexpected(status.error());
  return **status;  // a blocking wait answers only once the child has ended
}

// Reads the captured streams into their sinks, keeping limits.
class Drain {
 public:
  Drain(int out, int err, CaptureLimits limits, Output& result)
      : fds_{{out, POLLIN, 0}, {err, POLLIN, 0}, {-1, POLLIN, 0}},
        sinks_{&result.out, &result.err},
        limits_{limits.out, limits.err},
        cut_{&result.out_cut, &result.err_cut} {}

  // Reads until both streams close, or for kDrainGrace once the child has
  // exited. On a failing poll the child's group is killed: it may be blocked
  // on a full pipe and would never end by itself.
  Result<void> run(pid_t pid) {
    // Through syscall: this C library declares the wrapper without C linkage.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    fds_[2].fd = pidfd;
    std::optional<std::chrono::steady_clock::time_point> exited_at;
    Result<void> done;
    while (open_streams() > 0) {
      int n = ::poll(fds_, 3, poll_timeout(exited_at, pidfd >= 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        done = std::unexpected(last_os_error());
        ::kill(-pid, SIGKILL);
        break;
      }
      for (int i = 0; i < 2; ++i)
        if (fds_[i].fd >= 0 && fds_[i].revents != 0) read_some(i);
      if (!exited_at && child_exited(pid, pidfd)) {
        exited_at = std::chrono::steady_clock::now();
        fds_[2].fd = -1;
      }
      if (exited_at && std::chrono::steady_clock::now() - *exited_at >= kDrainGrace) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    return done;
  }

 private:
  int open_streams() const { return (fds_[0].fd >= 0) + (fds_[1].fd >= 0); }

  // Without a pidfd the child's end is checked a few times a second.
  static int poll_timeout(std::optional<std::chrono::steady_clock::time_point> exited_at,
                          bool have_pidfd) {
    if (exited_at) {
      auto left = kDrainGrace - (std::chrono::steady_clock::now() - *exited_at);
      return int(std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    }
    return have_pidfd ? -1 : 50;
  }

  bool child_exited(pid_t pid, int pidfd) const {
    if (pidfd >= 0) return fds_[2].revents != 0;
    return has_ended(pid);
  }

  void read_some(int i) {
    char buf[65536];
    const ssize_t got = ::read(fds_[i].fd, buf, sizeof buf);
    if (got > 0) {
      std::string& sink = *sinks_[i];
      const size_t room = limits_[i] - std::min(limits_[i], sink.size());
      const size_t keep = std::min(room, size_t(got));
      sink.append(buf, keep);
      if (keep < size_t(got)) *cut_[i] = true;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fds_[i].fd = -1;
    }
  }

  pollfd fds_[3];
  std::string* sinks_[2];
  size_t limits_[2];
  bool* cut_[2];
};

}  // namespace

void advise_huge_pages(void* data, size_t size) {
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (uintptr_t(data) + page - 1) & ~(page - 1);
  const uintptr_t last = (uintptr_t(data) + size) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string os_error_text(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return p;
}

Result<ExitStatus> run(const Command& cmd, std::optional<std::chrono::milliseconds> limit) {
  auto pid = start_waited(cmd, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  if (!limit) return wait_for(*pid);

  auto deadline = std::chrono::steady_clock::now() + *limit;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    auto status = collect(*pid, false);
    if (!status) return std::unexpected(status.error());
    if (*status) return **status;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-*pid, SIGKILL);
      auto s = wait_for(*pid);
      if (!s) return s;
      s->timed_out = true;
      return s;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

Result<Output> run_capture(const Command& cmd, CaptureLimits limits) {
  Pipes p;
  if (::pipe2(p.out, O_CLOEXEC) != 0 || ::pipe2(p.err, O_CLOEXEC) != 0)
    return std::unexpected(last_os_error());
  Command c = cmd;
  c.out = Stdio::Pipe;
  c.err = Stdio::Pipe;
  auto pid = start_waited(c, p.out[1], p.err[1]);
  close_fd(p.out[1]);
  close_fd(p.err[1]);
  if (!pid) return std::unexpected(pid.error());

  Output result;
  auto drained = Drain(p.out[0], p.err[0], limits, result).run(*pid);
  // Whatever still holds the pipes gets a broken pipe from now on.
  close_fd(p.out[0]);
  close_fd(p.err[0]);
  auto status = wait_for(*pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

Result<void> spawn_detached(const Command& cmd) {
  auto pid = start(cmd, -1, -1, false);
  if (!pid) return std::unexpected(pid.error());
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void end_waited_children(std::chrono::milliseconds grace) {
  std::vector<pid_t> groups;
  {
    Waited& w = waited();
    std::lock_guard lock(w.mutex);
    w.ending = true;
    groups.assign(w.pids.begin(), w.pids.end());
  }
  if (groups.empty()) return;
  for (pid_t pid : groups) ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!std::ranges::all_of(groups, has_ended) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Members that outlived their leader, or ignored the request, end now.
  for (pid_t pid : groups) ::kill(-pid, SIGKILL);
}

}  // namespace sys
