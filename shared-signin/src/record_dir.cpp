// The record directory: where it is, the device lock that the programs take
// around every change of the shared record, and the sign-out marker.
//
// The directory may sit in the shared temporary directory, where anyone can
// create names first. So it is used only when it is a real directory (not a
// link) owned by this user and closed to others, and its two files are opened
// without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "os_error.hpp"
#include "shared_signin/shared_signin.hpp"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStaleAfter = 20s;
constexpr auto kRetryEvery = 40ms;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
    else return false;
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// 32-bit arithmetic on the low halves of the 64-bit FNV-1a constants: the
// other programs name the directory the same way, so these stay as they are.
uint32_t home_hash(std::string_view home) {
  uint32_t h = 0x84222325u;
  for (unsigned char b : home) h = (h ^ b) * 0x1b3u;
  return h;
}

std::string directory_name() {
  auto home = env_text("HOME").value_or("");
  if (!is_utf8(home)) home.clear();
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", home_hash(home));
  return std::string("velto-signin-") + digits;
}

// Creates dir and its parents (0777 before the umask); an existing one is fine.
Status make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

// Answers whether dir is safe to use, and closes it to others when it is.
Status secure_directory(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected("record directory is not a directory: " + dir.string());
  if (st.st_uid != ::geteuid()) return std::unexpected("record directory belongs to another user: " + dir.string());
  if ((st.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);  // a failure is ignored
  return {};
}

bool is_stale(const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto age = std::chrono::system_clock::now() - modified;
  return age > kStaleAfter;  // a time in the future is never stale
}

enum class TryLock { created, exists, failed };

TryLock try_create_lock(const fs::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return TryLock::exists;
    error = last_os_error();
    return TryLock::failed;
  }
  const std::string content = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] const auto written = ::write(fd, content.data(), content.size());  // the lock counts without it
  ::close(fd);
  return TryLock::created;
}

std::optional<std::string> read_small_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[256];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ::close(fd); return std::nullopt; }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > 4096) { ::close(fd); return std::nullopt; }  // no marker is this long
  }
  ::close(fd);
  return content;
}

std::optional<int64_t> parse_marker(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

fs::path signin_dir() {
  if (auto own = env_text("VELTO_SIGNIN_DIR"); own && !own->empty()) return fs::path(*own);
  fs::path base;
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    base = *runtime;
  else
    base = env_text("TMPDIR").value_or("/tmp");
  return base / directory_name();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : file_(std::move(other.file_)), held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void DeviceLock::release() {
  if (!held_) return;
  ::unlink(file_.c_str());  // an error is ignored: the stale rule covers a leftover
  held_ = false;
}

std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(const fs::path& dir,
                                                                          std::chrono::nanoseconds timeout) {
  if (auto made = make_directory(dir); !made) return std::unexpected(made.error());
  if (auto safe = secure_directory(dir); !safe) return std::unexpected(safe.error());
  const auto start = std::chrono::steady_clock::now();
  const fs::path file = dir / "device.lock";
  for (;;) {
    std::string error;
    switch (try_create_lock(file, error)) {
      case TryLock::created: return std::optional<DeviceLock>(DeviceLock(file));
      case TryLock::failed: return std::unexpected(error);
      case TryLock::exists:
        if (is_stale(file) && ::unlink(file.c_str()) == 0) continue;
        break;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) return std::optional<DeviceLock>{};
    std::this_thread::sleep_for(kRetryEvery);
  }
}

int64_t read_signed_out_at(const fs::path& dir) {
  if (!secure_directory(dir)) return 0;
  const auto content = read_small_file(dir / "signed-out-at");
  if (!content || !is_utf8(*content)) return 0;
  return parse_marker(*content).value_or(0);
}

void write_signed_out_at(const fs::path& dir) {
  (void)make_directory(dir);
  if (!secure_directory(dir)) return;
  const int64_t old = read_signed_out_at(dir);
  const int64_t next = old == std::numeric_limits<int64_t>::max() ? old : std::max(now_millis(), old + 1);
  const std::string content = std::to_string(next) + "\n";
  const fs::path file = dir / "signed-out-at";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, content.data(), content.size());
  ::close(fd);
}

}  // namespace shared_signin
