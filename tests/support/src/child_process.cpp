/*
 * Starts a program in its own process group and collects its stdout and stderr line by line. The
 * constructor forks, learns through a close-on-exec pipe whether exec worked, then starts one
 * reader thread per stream. The readers append to the shared State under its mutex and signal a
 * condition variable, on which the waiting calls sleep. An exit is first noted and the process
 * reaped later, so the destructor has to run terminate, release and finish_readers in that order.
 */
#include "test_support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

// One output stream of the child: its lines so far, and whether it has closed.
struct Stream {
  // Lines are appended and not removed, so an index into this vector stays valid between wake-ups.
  std::vector<std::string> lines;
  bool closed = false;
};

// Starts from this process's variables, drops unset_env, then applies env, so a name given in both
// ends up with the value from env. Entries without '=' are skipped.
std::vector<std::string> build_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The result points into the buffers of the given strings, so they must stay alive and unchanged
// until exec. The closing null is the end mark that execvp expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const ProcessOptions& options, char** argv, char** envp, int out_fd,
                             int err_fd, int report_fd) {
  // With its own group, kill(-pid) reaches the program and the descendants that stay in the group,
  // but not the test itself.
  setpgid(0, 0);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
  // The copies made by dup2 lack close-on-exec, so they survive exec while the original pipe ends
  // close by themselves.
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  // A blocked-signal mask survives exec; without this reset the program could start with SIGTERM
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Comes before exec, so a relative program path containing a slash is looked up from cwd.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
    int e = errno;
    (void)!write(report_fd, &e, sizeof e);
    // Skips the exit handlers and stdio buffers copied from the parent, which would otherwise run
    // or be flushed twice.
    _exit(127);
  }
  environ = envp;  // so that execvp searches the child's PATH
  execvp(argv[0], argv);
  int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

// Readers of several programs echo at once: one write per line keeps lines whole.
void echo_line(const std::string& text) {
  // Static, hence shared by the readers of all ChildProcess objects.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

struct ChildProcess::State {
  std::string name;
  bool echo = true;
  pid_t pid = -1;
  // Empty until reap() has seen the exit, then fixed. The reader threads do not touch it.
  std::optional<int> exit_code;

  mutable std::mutex mutex;
  std::condition_variable changed;
  Stream out, err;
  std::atomic<bool> stop_reading{false};
  std::thread out_reader, err_reader;

  // Body of a reader thread; it owns fd and closes it at the end. Incomplete text waits in
  // pending: reading "a\nbc" delivers "a" and keeps "bc" until its newline or the end of the
  // stream.
  void read_lines(int fd, Stream& stream, const char* tag) {
    std::string pending;
    std::array<char, 4096> buffer{};
    auto flush_line = [&](std::string line) {
      if (echo) echo_line("[" + name + tag + "] " + line + "\n");
      {
        std::lock_guard lock(mutex);
        stream.lines.push_back(std::move(line));
      }
      changed.notify_all();
    };
    while (!stop_reading) {
      pollfd p{fd, POLLIN, 0};
      // Wakes at least every 100 ms so that stop_reading is noticed even when the pipe stays
      // silent.
      int ready = poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        flush_line(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    // A last line without a newline still counts as a line.
    if (!pending.empty()) flush_line(pending);
    close(fd);
    {
      std::lock_guard lock(mutex);
      stream.closed = true;
    }
    changed.notify_all();
  }

  // Looks at the lines from the first one on, so one that arrived before the call is found too,
  // and a repeated call finds it again. Gives nullopt on timeout or once the stream has closed
  // without a match. The predicate runs with the mutex held.
  template <typename Matches>
  std::optional<std::string> wait_line(const Stream& stream, Matches matches,
                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    std::optional<std::string> found;
    // Kept across wake-ups, so a line is tested once per call.
    std::size_t checked = 0;
    changed.wait_for(lock, timeout, [&] {
      for (; checked < stream.lines.size(); ++checked) {
        if (matches(stream.lines[checked])) {
          found = stream.lines[checked];
          return true;
        }
      }
      return stream.closed;
    });
    return found;
  }

  // Notes the exit without reaping: the zombie keeps the process group id reserved, so the
  // group can still be killed safely until release() reaps it.
  bool reap(bool block) {
    if (exit_code) return true;
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    // With WNOHANG and no exit yet, waitid succeeds but si_pid stays 0. A death by signal is
    // reported as in a shell: SIGKILL (9) gives 137.
    if (r == 0 && info.si_pid == pid)
      exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return exit_code.has_value();
  }

  // After the exit, what the program wrote is still in the pipes: let the readers take it all
  // (bounded, in case a grandchild keeps a pipe open).
  void drain() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 2s, [&] { return out.closed && err.closed; });
  }

  // Kills what is left of the group before reaping its leader; once reaped, the pid may belong to
  // another process.
  void release() {
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  void finish_readers() {
    // Output ends with the program, unless a grandchild that left the group keeps the pipes
    // open: give the readers a moment to drain, then stop them.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    {
      std::unique_lock lock(mutex);
      changed.wait_until(lock, deadline, [&] { return out.closed && err.closed; });
    }
    // Readers still in their loop see this within one poll interval, so the joins do not wait for
    // a pipe held open elsewhere.
    stop_reading = true;
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
  }
};

ChildProcess::ChildProcess(ProcessOptions options) : state_(std::make_unique<State>()) {
  if (options.argv.empty()) throw std::runtime_error("ChildProcess: empty argv");
  auto& s = *state_;
  s.name = std::filesystem::path(options.argv.front()).filename().string();
  s.echo = options.echo;

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = build_environment(options);
  auto argv = pointers(args);
  auto envp = pointers(env);

  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(report_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("ChildProcess: pipe: ") + std::strerror(errno));

  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error(std::string("ChildProcess: fork: ") + std::strerror(errno));
  if (s.pid == 0)
    exec_child(options, argv.data(), envp.data(), out_pipe[1], err_pipe[1], report_pipe[1]);

  // The parent must drop its write ends, or the reads below and in the reader threads would not
  // see the end of the stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    // Blocks until exec closes the pipe (0 bytes) or the child sends its errno. Either way setpgid
    // has run by then, so the group exists when the constructor returns.
    n = read(report_pipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  close(report_pipe[0]);
  if (n == sizeof exec_errno) {
    // The destructor does not run when a constructor throws, so the pipe ends and the dead child
    // are dealt with here.
    close(out_pipe[0]);
    close(err_pipe[0]);
    while (waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error("ChildProcess: cannot start " + options.argv.front() + ": " +
                             std::strerror(exec_errno));
  }
  s.out_reader = std::thread([&s, fd = out_pipe[0]] { s.read_lines(fd, s.out, ":out"); });
  s.err_reader = std::thread([&s, fd = err_pipe[0]] { s.read_lines(fd, s.err, ""); });
}

ChildProcess::~ChildProcess() {
  // The exit is noted first, then the group is killed and reaped, and last the readers are joined,
  // since they use State.
  terminate(2s);
  state_->release();
  state_->finish_readers();
}

int ChildProcess::pid() const { return state_->pid; }

std::optional<std::string> ChildProcess::wait_for_line(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
  return state_->wait_line(
      state_->err, [&](const std::string& line) { return line.find(text) != std::string::npos; },
      timeout);
}

std::optional<std::string> ChildProcess::wait_for_line(const std::regex& pattern,
                                                       std::chrono::milliseconds timeout) {
  return state_->wait_line(
      state_->err, [&](const std::string& line) { return std::regex_search(line, pattern); },
      timeout);
}

std::optional<std::string> ChildProcess::wait_for_stdout_line(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  return state_->wait_line(
      state_->out, [&](const std::string& line) { return line.find(text) != std::string::npos; },
      timeout);
}

std::vector<std::string> ChildProcess::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->err.lines;
}

std::vector<std::string> ChildProcess::stdout_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->out.lines;
}

// Polls every 5 ms and checks at least once, even with a zero timeout. After an exit, drain() may
// add up to two seconds.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!state_->reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  state_->drain();
  return state_->exit_code;
}

bool ChildProcess::running() { return !state_->reap(false); }

// Asks the whole group with SIGTERM, then kills it after grace. If the program has already ended,
// its earlier code is returned and no signal is sent.
int ChildProcess::terminate(std::chrono::milliseconds grace) {
  auto& s = *state_;
  if (!s.reap(false)) {
    kill(-s.pid, SIGTERM);
    if (!wait_exit(grace)) {
      kill(-s.pid, SIGKILL);
      s.reap(true);
      s.drain();
    }
  }
  return *s.exit_code;
}

void ChildProcess::signal(int signo) {
  // Goes to the program alone, not its group. The pid cannot have been reused, because the process
  // stays unreaped until destruction.
  if (!state_->exit_code) kill(state_->pid, signo);
}

}  // namespace test_support
