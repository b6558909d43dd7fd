#pragma once
#include <string>
#include <vector>

#include "sys/sys.hpp"

namespace velto::detail {

// A child process with inherited streams and environment.
inline sys::Command command(std::string program, std::vector<std::string> args) {
  sys::Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  return cmd;
}

}  // namespace velto::detail
