// The record directory: where it is, and the sign-out marker in it.
//
// The directory may sit in the shared temporary directory, where anyone can
// create names first. So it is used only when it is a real directory (not a
// link) owned by this user and closed to others, and its files are opened
// without following links.
//
// Anything may stand at the marker's name: it is read only when it is a
// regular file, and opened without waiting, so a FIFO there reads as no
// marker instead of holding the reader up. A new value is written to a file
// of our own beside it and renamed over the name, so a reader, or a writer
// that is killed half-way, never sees an empty or partial marker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "os_error.hpp"
#include "record_dir.hpp"
#include "shared_signin/shared_signin.hpp"
#include "utf8.hpp"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "signed-out-at";
constexpr size_t kMaxMarker = 4096;  // no marker is this long

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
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
  if (!detail::is_utf8(home)) home.clear();
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", home_hash(home));
  return std::string("velto-signin-") + digits;
}

// The marker's bytes when it is a regular file of a sane size.
std::optional<std::string> read_marker_file(int dir_fd) {
  const detail::Fd fd(::openat(dir_fd, kMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content;
  char buffer[256];
  for (;;) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > kMaxMarker) return std::nullopt;
  }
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

int64_t marker_value(int dir_fd) {
  const auto content = read_marker_file(dir_fd);
  if (!content || !detail::is_utf8(*content)) return 0;
  return parse_marker(*content).value_or(0);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes content to a new file of our own in the directory and renames it over
// the marker; on any failure the new file goes and the marker stays as it was.
void replace_marker(int dir_fd, std::string_view content) {
  const std::string temp = detail::private_name("." + std::string(kMarker));
  detail::Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return;
  const bool written = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
  fd.reset();
  if (!written || ::renameat(dir_fd, temp.c_str(), dir_fd, kMarker) != 0) ::unlinkat(dir_fd, temp.c_str(), 0);
}

}  // namespace

namespace detail {

std::expected<void, std::string> make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<Fd, std::string> open_record_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOTDIR || errno == ELOOP)
      return std::unexpected("record directory is not a directory: " + dir.string());
    return std::unexpected(last_os_error());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::geteuid()) return std::unexpected("record directory belongs to another user: " + dir.string());
  if ((st.st_mode & 07777) != 0700) ::fchmod(fd.get(), 0700);  // a failure is ignored
  return fd;
}

std::string private_name(std::string_view prefix) {
  static std::atomic<uint64_t> counter{0};
  return std::string(prefix) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace detail

fs::path signin_dir() {
  if (auto own = env_text("VELTO_SIGNIN_DIR"); own && !own->empty()) return fs::path(*own);
  fs::path base;
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    base = *runtime;
  else
    base = env_text("TMPDIR").value_or("/tmp");
  return base / directory_name();
}

int64_t read_signed_out_at(const fs::path& dir) {
  const auto fd = detail::open_record_dir(dir);
  return fd ? marker_value(fd->get()) : 0;
}

void write_signed_out_at(const fs::path& dir) {
  (void)detail::make_directory(dir);
  const auto fd = detail::open_record_dir(dir);
  if (!fd) return;
  const int64_t old = marker_value(fd->get());
  const int64_t next = old == std::numeric_limits<int64_t>::max() ? old : std::max(now_millis(), old + 1);
  replace_marker(fd->get(), std::to_string(next) + "\n");
}

}  // namespace shared_signin
