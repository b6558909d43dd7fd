#pragma once
// System error texts: the system's description followed by " (os error N)".
#include <cerrno>
#include <cstring>
#include <string>

namespace shared_signin {

inline std::string os_error_text(int err) {
  char buffer[256];
  const char* text = ::strerror_r(err, buffer, sizeof buffer);  // GNU form
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

inline std::string last_os_error() { return os_error_text(errno); }

}  // namespace shared_signin
