#pragma once
// The record directory as its two files' code uses it: made when missing, and
// opened only when it is a real directory of this user, closed to others. The
// files inside are then reached through the open directory, so a directory
// swapped for another after the check is never used.
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace shared_signin::detail {

// An open file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Creates dir and its parents (0777 before the umask); an existing one is fine.
std::expected<void, std::string> make_directory(const std::filesystem::path& dir);

// The open directory, set to 0700 when it was not (a failure is ignored), or
// why it is not safe to use.
std::expected<Fd, std::string> open_record_dir(const std::filesystem::path& dir);

// A name for a file of our own beside prefix, unique in this process and
// unlike any other process's: prefix, the process id and a counter.
std::string private_name(std::string_view prefix);

}  // namespace shared_signin::detail
