// Child processes as the shell runs them: what they inherit, how much of their
// output is kept, and that no child can keep a caller waiting for ever.
#include "sys/sys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tarnel_test::TempDir;

sys::Command shell(const std::string& script) {
  sys::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", script};
  cmd.in = sys::Stdio::Null;
  return cmd;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a file that a child writes; its first line is answered.
std::string wait_for_file(const fs::path& p) {
  for (int i = 0; i < 1000 && read_text(p).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  std::string text = read_text(p);
  return text.substr(0, text.find('\n'));
}

// A process that is gone or has ended and awaits only its reaping.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// Peak resident memory of this process (VmHWM), in bytes.
size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// Runs body in a child process and answers its exit code, or -1 when it has
// not ended within limit (it is killed then). For cases that change what the
// whole process does (limits, the ending of children).
int in_child_process(int (*body)(), std::chrono::seconds limit = 20s) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(Children, InheritNoDescriptorAboveStandardError) {
  // As a library leaves one: open without close-on-exec.
  const int leaked = ::open("/dev/urandom", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 42), 42);
  auto out = sys::run_capture(shell("ls /proc/$$/fd"), {.out = 4096, .err = 4096});
  ::close(42);
  ::close(leaked);
  ASSERT_TRUE(out.has_value()) << out.error();
  std::istringstream lines(out->out);
  for (std::string fd; std::getline(lines, fd);)
    EXPECT_LE(std::stoi(fd), 2) << "the child holds descriptor " << fd;
}

TEST(Children, CaptureKeepsABoundedPrefixWhateverThePrint) {
  const size_t before = peak_memory();
  auto out = sys::run_capture(
      shell("printf start; head -c 314572800 /dev/zero; head -c 314572800 /dev/zero >&2; exit 4"),
      {.out = 1 << 20, .err = 0});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->out.size(), size_t(1) << 20);
  EXPECT_TRUE(out->out.starts_with("start"));
  EXPECT_TRUE(out->out_cut);
  EXPECT_EQ(out->err, "");
  EXPECT_TRUE(out->err_cut);
  EXPECT_TRUE(out->status.exited);
  EXPECT_EQ(out->status.code, 4) << "both streams were read to their end";
  EXPECT_LT(peak_memory() - before, size_t(32) << 20) << "peak memory grew with the output";
}

TEST(Children, ALingeringGrandchildDoesNotHoldTheCallUp) {
  // The background sleep keeps both pipes open long after its parent exited.
  auto out = sys::run_capture(shell("sleep 600 & echo $!; echo said >&2"), {.out = 64, .err = 64});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->err, "said\n");
  const pid_t grandchild = std::stoi(out->out);
  EXPECT_FALSE(ended(grandchild)) << "only the reading stops; the grandchild is not ours to end";
  ::kill(grandchild, SIGKILL);
}

// The child waits for "go", then fills its pipe and more: a caller that stops
// reading and waits would wait for ever.
int poll_fails_while_the_child_writes() {
  TempDir tmp;
  const fs::path started = tmp / "started", go = tmp / "go", ready = tmp / "ready";
  std::ofstream(ready).close();
  auto call = std::async(std::launch::async, [&] {
    return sys::run_capture(shell("touch '" + started.string() + "'; while [ ! -e '" + go.string() +
                                  "' ]; do sleep 0.01; done; head -c 1048576 /dev/zero"),
                            {.out = 16, .err = 16});
  });
  while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
  // Below two descriptors, every poll of the two pipes fails with EINVAL.
  rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NOFILE, &one) != 0) return 2;
  fs::rename(ready, go);
  auto out = call.get();
  if (out.has_value()) return 3;
  return out.error() == "Invalid argument (os error 22)" ? 0 : 4;
}

TEST(Children, AFailingPollEndsTheChildInsteadOfWaitingBlind) {
  EXPECT_EQ(in_child_process(poll_fails_while_the_child_writes), 0);
}

// Two hanging calls, one with a grandchild that ignores SIGTERM; the shell's
// way out ends them all, leaves a program started to live on its own, and
// starts nothing afterwards.
int waited_children_end_with_the_shell() {
  TempDir tmp;
  const fs::path pids = tmp / "pids", detached_pid = tmp / "detached";
  if (!sys::spawn_detached(shell("echo $$ > '" + detached_pid.string() + "'; exec sleep 600")))
    return 6;
  const pid_t detached = std::stoi(wait_for_file(detached_pid));
  auto capture = std::async(std::launch::async, [&] {
    return sys::run_capture(
        shell("(trap '' TERM; exec sleep 600) & echo $$ $! > '" + pids.string() + "'; wait"),
        {.out = 16, .err = 16});
  });
  auto plain = std::async(std::launch::async, [] { return sys::run(shell("exec sleep 600")); });
  std::istringstream line(wait_for_file(pids));
  pid_t child = 0, grandchild = 0;
  line >> child >> grandchild;
  if (child <= 0 || grandchild <= 0) return 2;
  std::this_thread::sleep_for(100ms);  // the plain one has started too

  sys::end_waited_children(200ms);
  if (!capture.get() || !plain.get()) return 3;  // both calls settle
  for (int i = 0; i < 100 && !(ended(child) && ended(grandchild)); ++i)
    std::this_thread::sleep_for(10ms);
  if (!ended(child) || !ended(grandchild)) return 4;
  const bool detached_lives = !ended(detached);
  ::kill(detached, SIGKILL);
  if (!detached_lives) return 7;
  auto later = sys::run(shell("true"));
  if (later || later.error() != "Operation canceled (os error 125)") return 5;
  return 0;
}

TEST(Children, WaitedChildrenEndWithTheShell) {
  EXPECT_EQ(in_child_process(waited_children_end_with_the_shell), 0);
}

}  // namespace
