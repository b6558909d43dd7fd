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

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Starts the program and waits for it. With a time limit the child is killed
// when the limit passes and the status says timed_out. Pipe counts as Null here.
Result<ExitStatus> run(const Command& cmd,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts the program with standard output and error captured, reads both to
// their end without one blocking the other, and waits for it.
Result<Output> run_capture(const Command& cmd);

// Starts the program and does not wait for it; a reaper thread collects its
// exit status so that no defunct process remains. The error is the start failure.
Result<void> spawn_detached(const Command& cmd);

}  // namespace sys
