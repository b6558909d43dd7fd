#pragma once
// Operating-system services: child processes, the running executable's path and
// system error texts. No GTK; safe to call from any thread.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {

template <class T>
using Result = std::expected<T, std::string>;

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int err);
// The same for the current errno.
std::string last_os_error();

// Asks the kernel to back the untouched buffer [data, data + size) with huge
// pages where it can. Only for buffers of megabytes that are about to be
// filled: on virtual machines every small page of fresh memory costs a trap,
// several times the price of writing it. A hint; nothing changes if refused.
void advise_huge_pages(void* data, size_t size);

// Path of the running program's executable file.
Result<std::filesystem::path> current_exe();

enum class Stdio { Inherit, Null, Pipe };

struct Command {
  // A bare name is looked up on PATH; a name with a "/" is used as it is.
  std::string program;
  std::vector<std::string> args;
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal (or killed at the time limit)
  int code = -1;        // exit code when exited
  int signal = 0;       // signal number otherwise
  bool timed_out = false;
  bool success() const { return exited && code == 0; }
};

// How many bytes of each captured stream are kept; the rest is read and
// dropped, so that a child can print any amount without growing the caller.
struct CaptureLimits {
  size_t out = 0;
  size_t err = 0;
};

struct Output {
  ExitStatus status;
  std::string out;  // at most CaptureLimits::out bytes, the start of what was printed
  std::string err;
  bool out_cut = false;  // the child printed more than was kept
  bool err_cut = false;
};

// How long the pipes are still read once the child itself has exited: a
// background process it left behind may hold them open for ever.
inline constexpr std::chrono::milliseconds kDrainGrace{200};

// Children that run and run_capture wait for get a process group of their own,
// which end_waited_children ends when the shell exits. Every child starts with
// no descriptor above standard error.

// Starts the program and waits for it. With a time limit the child's group is
// killed when the limit passes and the status says timed_out. Pipe counts as
// Null here.
Result<ExitStatus> run(const Command& cmd,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts the program with standard output and error captured, reads both
// without one blocking the other until they close (or for kDrainGrace after
// the child has exited), keeps the first bytes of each as limits says, and
// waits for the child.
Result<Output> run_capture(const Command& cmd, CaptureLimits limits);

// Ends the process groups of the children still waited for: SIGTERM, then
// SIGKILL to what remains after grace. From then on run and run_capture start
// nothing. For the shell's way out; any thread.
void end_waited_children(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// Starts the program and does not wait for it; a reaper thread collects its
// exit status so that no defunct process remains. The error is the start failure.
Result<void> spawn_detached(const Command& cmd);

}  // namespace sys
