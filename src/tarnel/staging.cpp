#include "detail/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sys/sys.hpp"
#include "velto/core.hpp"

namespace velto::tarnel {
namespace {

size_t utf8_lead_length(unsigned char b0) {
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 0;
}

struct Utf8Step {
  size_t length;  // at least 1
  bool valid;
};

// The valid UTF-8 sequence at the start of s, or else the longest start of one
// that s holds: such a broken sequence stands for one U+FFFD, not one per byte.
Utf8Step utf8_step(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const size_t len = utf8_lead_length(byte(0));
  if (len == 0) return {1, false};
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF.
  const unsigned char lo = byte(0) == 0xE0 ? 0xA0 : byte(0) == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = byte(0) == 0xED ? 0x9F : byte(0) == 0xF4 ? 0x8F : 0xBF;
  for (size_t i = 1; i < len; ++i) {
    const bool fits =
        i < s.size() && (i == 1 ? byte(i) >= lo && byte(i) <= hi : (byte(i) & 0xC0) == 0x80);
    if (!fits) return {i, false};
  }
  return {len, true};
}

Result<void> write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    done += size_t(n);
  }
  return {};
}

// Opens a staging file without following a link at its name; the caller closes.
Result<int> open_staging(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  return fd;
}

}  // namespace

std::unexpected<std::string> os_error(int err) { return std::unexpected(sys::os_error_text(err)); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.valid)
      out.append(bytes.substr(0, step.length));
    else
      out += "\xEF\xBF\xBD";
    bytes.remove_prefix(step.length);
  }
  return out;
}

fs::path temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return os_error(ec.value());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return os_error();
  const auto not_ours = [&] {
    return std::unexpected("staging folder " + path_text(dir) + " is not a directory of this user");
  };
  // The folder is examined and tightened through one descriptor, so that what
  // is checked is what is changed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? not_ours() : os_error();
  struct stat st {};
  Result<void> result;
  if (::fstat(fd, &st) != 0)
    result = os_error();
  else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    result = not_ours();
  // An own folder that others may enter lets them swap a staged file between
  // chunks and the install.
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    result = std::unexpected("staging folder " + path_text(dir) +
                             " cannot be made private: " + sys::os_error_text(errno));
  ::close(fd);
  return result;
}

Result<std::string> begin(DownloadSlot& slot, const fs::path& staging_dir,
                          std::string_view filename, uint64_t total) {
  auto name = velto::check_installer_name(filename);
  if (!name) return std::unexpected(name.error());
  if (auto dir = ensure_private_dir(staging_dir); !dir) return std::unexpected(dir.error());
  const fs::path path = staging_dir / *name;
  // The file is made under the slot's lock, so that an install taking the
  // slot's download never sees it half-replaced.
  return with_slot(slot, [&](DownloadSlot::Record& record) -> Result<std::string> {
    // A fresh file, never the old one cut short: an installer started from the
    // old one, or a link planted at the name, keeps what it has.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error();
    auto fd = open_staging(path, O_CREAT | O_EXCL);
    if (!fd) return std::unexpected(fd.error());
    ::close(*fd);
    // The earlier staging file, if any, is left where it is.
    record = DownloadSlot::Record{.path = path.native(), .total = total, .received = 0};
    return path_text(path);
  });
}

Result<Progress> chunk(DownloadSlot& slot, std::string_view data) {
  // Chunks arrive one after another: decoding each into the buffer of the one
  // before spares faulting in megabytes of fresh memory every time. A buffer
  // far larger than what it now holds (after the last, short chunk) goes.
  thread_local std::vector<uint8_t> bytes;
  struct Trim {
    ~Trim() {
      if (bytes.capacity() > (8u << 20) && bytes.size() < bytes.capacity() / 4) bytes = {};
    }
  } trim;
  if (auto decoded = velto::decode_base64_into(data, bytes); !decoded) return std::unexpected(decoded.error());
  return with_slot(slot, [&](DownloadSlot::Record& record) -> Result<Progress> {
    if (!record.path) return std::unexpected(std::string(kNoDownload));
    // No O_CREAT: a staging file removed behind our back is an error, not a fresh start.
    auto fd = open_staging(*record.path, O_APPEND);
    if (!fd) return std::unexpected(fd.error());
    auto written = write_all(*fd, bytes);
    ::close(*fd);
    if (!written) return std::unexpected(written.error());
    record.received += bytes.size();
    return Progress{record.received, record.total};
  });
}

Result<void> cancel(DownloadSlot& slot) {
  return with_slot(slot, [](DownloadSlot::Record& record) -> Result<void> {
    if (auto path = std::exchange(record.path, std::nullopt)) ::unlink(path->c_str());
    record.total = 0;
    record.received = 0;
    return {};
  });
}

int32_t percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double rounded =
      std::round(double(received) / double(total) * 100.0);  // halves away from zero
  return int32_t(std::min(rounded, 100.0));
}

std::string progress_text(Progress progress) {
  return "{\"received\":" + std::to_string(progress.received) +
         ",\"total\":" + std::to_string(progress.total) +
         ",\"percent\":" + std::to_string(percent(progress.received, progress.total)) + "}";
}

}  // namespace velto::tarnel
