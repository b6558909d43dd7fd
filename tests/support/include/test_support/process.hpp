// Child programs for integration and end-to-end tests: ChildProcess runs a real binary and
// watches its output; StandIns makes recording stand-ins for the programs a binary calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

using namespace std::chrono_literals;

struct ProcessOptions {
  // argv[0] is the program: a path, or a name looked up on the child's PATH.
  std::vector<std::string> argv{};
  std::map<std::string, std::string> env{};  // set on top of the test's own environment
  std::vector<std::string> unset_env{};
  std::filesystem::path cwd{};  // empty: the test's working directory
  // Copy every output line to the test's stderr, prefixed with the program name, so a failing
  // test shows what the program said.
  bool echo = true;
};

// Runs one program in its own process group, stdin from /dev/null, stdout and stderr read
// line by line on background threads. The destructor ends the whole group (SIGTERM, then
// SIGKILL). Not copyable; one thread at a time should call wait_exit()/terminate().
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(ProcessOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] int pid() const;

  // The first stderr line, past or future, containing `text` / matching `pattern` (search,
  // not full match). nullopt on time-out or when the program closed stderr without one.
  std::optional<std::string> wait_for_line(const std::string& text,
                                           std::chrono::milliseconds timeout = 10s);
  std::optional<std::string> wait_for_line(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = 10s);
  std::optional<std::string> wait_for_stdout_line(const std::string& text,
                                                  std::chrono::milliseconds timeout = 10s);

  [[nodiscard]] std::vector<std::string> lines() const;  // stderr so far
  [[nodiscard]] std::vector<std::string> stdout_lines() const;

  // Exit code (128 + signal number when killed by a signal); nullopt if still running.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
  [[nodiscard]] bool running();
  // SIGTERM to the group, SIGKILL after `grace`; returns the exit code.
  int terminate(std::chrono::milliseconds grace = 3s);
  // Sends a signal to the program alone (not its group).
  void signal(int signo);

 private:
  struct State;
  std::unique_ptr<State> state_{};
};

// The name of the end-to-end tests.
using ShellProcess = ChildProcess;

struct StandInBehaviour {
  int exit_code = 0;
  std::string stdout_text{};  // written as is (add the '\n' yourself)
  std::string stderr_text{};
  double sleep_seconds = 0;  // before writing and exiting
};

struct StandInCall {
  std::vector<std::string> argv{};  // argv[0] as the caller gave it (often the full path)
  std::map<std::string, std::string> env{};  // the recorded variables that were set
  std::string cwd{};
};

// A temporary directory (under $TMPDIR) of stand-in programs. Each stand-in is a small bash
// script that appends one JSON line {"argv":[...],"env":{...},"cwd":"..."} per call to its log,
// then does what its behaviour says. Put dir() first on the binary's PATH (path_with_first()),
// or put a stand-in at a fixed path with place_at() (needs the sandbox's mount namespace).
class StandIns {
 public:
  // Variables recorded for every call (when set), besides the ones passed here.
  static const std::vector<std::string>& default_recorded_env();

  explicit StandIns(std::vector<std::string> extra_recorded_env = {});
  ~StandIns();  // removes the directory (and undoes place_at)
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // Creates or replaces the stand-in `name`; returns its path. Replacing is atomic, so a test
  // may change a behaviour while the program under test runs.
  std::filesystem::path add(const std::string& name, const StandInBehaviour& behaviour = {});

  // Makes the absolute path `target` (existing or not, such as /usr/bin/pkexec or
  // /opt/vendor/tool) run the stand-in `name` (added first), for this process's mount
  // namespace and its children, until destruction. The nearest existing folder above the target
  // gets a private overlay, so the machine's files stay as they are. Refuses folders with
  // mounts below them (/etc, /tmp, /proc ...). "" on success, else why.
  std::string place_at(const std::string& name, const std::filesystem::path& target);

  [[nodiscard]] std::vector<StandInCall> calls(const std::string& name) const;
  // Waits until `name` has been called at least `count` times; returns the calls so far.
  std::vector<StandInCall> wait_for_calls(const std::string& name, std::size_t count = 1,
                                          std::chrono::milliseconds timeout = 10s) const;

  [[nodiscard]] const std::filesystem::path& dir() const;
  // dir() + ":" + the test's $PATH.
  [[nodiscard]] std::string path_with_first() const;

 private:
  std::filesystem::path dir_{};
  std::vector<std::string> recorded_env_{};
  std::vector<std::filesystem::path> overlays_{};
};

}  // namespace test_support
