#pragma once
// Recording stand-ins: small shell scripts that append their arguments, one
// call a line, to a log beside them, then exit with a chosen code.
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace tarnel_test {

// The script body that logs "arg1 arg2 ..." to log_file.
inline std::string recording_script(const fs::path& log_file, int exit_code = 0) {
  return "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_file.string() + "'\nexit " +
         std::to_string(exit_code) + "\n";
}

inline void write_script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
  write_file(path, body);
  ::chmod(path.c_str(), mode);
}

inline std::vector<std::string> log_lines(const fs::path& log_file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(log_file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Detached programs log when they get round to it.
inline std::vector<std::string> wait_for_log(const fs::path& log_file, size_t lines_wanted = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto lines = log_lines(log_file);
  while (lines.size() < lines_wanted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = log_lines(log_file);
  }
  return lines;
}

// A folder of stand-ins put first on PATH for the test's lifetime.
class StandInDir {
 public:
  explicit StandInDir(const fs::path& dir)
      : dir_(dir),
        path_("PATH", (fs::create_directories(dir), dir.string() + ":" + current_path())) {}
  // Adds program name; its calls go to log(name).
  void add(const std::string& name, int exit_code = 0) {
    write_script(dir_ / name, recording_script(log(name), exit_code));
  }
  fs::path log(const std::string& name) const { return dir_ / (name + ".log"); }

 private:
  static std::string current_path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }
  fs::path dir_;
  ScopedEnv path_;
};

}  // namespace tarnel_test
