// Catalogue installs and the list of installed programs.
#include "detail/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velto::tarnel {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return out;
}

namespace {

// $HOME/Applications, when HOME is set and valid UTF-8.
std::optional<fs::path> install_folder() {
  const char* home = std::getenv("HOME");
  if (!home || lossy_utf8(home) != home) return std::nullopt;
  return fs::path(home) / "Applications";
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> copy_contents(int from, int to) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error();
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_error();
      done += w;
    }
  }
}

// The source must be a regular file, or a link to one.
Result<Fd> open_regular_source(const fs::path& from) {
  Fd src{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return os_error();
  struct stat st {};
  if (::fstat(src.fd, &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        "the source path is neither a regular file nor a symlink to a regular file");
  return src;
}

// Writes a copy of source beside destination under a name of its own, made
// executable and flushed, then renames it over destination. Until the rename
// the installed program stays exactly as it was; any failure removes the copy.
Result<void> replace_with_copy(int source, const fs::path& destination) {
  std::string temp =
      (destination.parent_path() / ("." + destination.filename().native() + ".XXXXXX")).native();
  Fd out{::mkostemp(temp.data(), O_CLOEXEC)};  // exclusive, never through a link
  if (out.fd < 0) return os_error();
  Result<void> done = copy_contents(source, out.fd);
  if (done && ::fchmod(out.fd, 0755) != 0) done = os_error();
  if (done && ::fsync(out.fd) != 0) done = os_error();
  if (done && ::close(std::exchange(out.fd, -1)) != 0) done = os_error();
  if (done && ::rename(temp.c_str(), destination.c_str()) != 0) done = os_error();
  if (!done) ::unlink(temp.c_str());
  return done;
}

Result<fw::Json> install_appimage(const fs::path& staging_file) {
  const auto folder = install_folder();
  if (!folder) return std::unexpected("no home");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return os_error(ec.value());
  if (!staging_file.has_filename()) return std::unexpected("bad name");
  const fs::path destination = *folder / staging_file.filename();
  auto source = open_regular_source(staging_file);
  if (!source) return std::unexpected(source.error());
  if (auto replaced = replace_with_copy(source->fd, destination); !replaced)
    return std::unexpected(replaced.error());
  // Only a program safely in place lets its download go.
  ::unlink(staging_file.c_str());
  return fw::Json{{"exit", 0}, {"path", path_text(destination)}};
}

Result<fw::Json> install_deb(const fs::path& staging_file) {
  sys::Command cmd;
  cmd.program = "pkexec";
  cmd.args = {"apt-get", "install", "-y", staging_file.native()};
  auto status = sys::run(cmd);
  if (!status) return std::unexpected(status.error());
  ::unlink(staging_file.c_str());
  // A refused authentication or a failed install shows only in the exit code.
  return fw::Json{{"exit", status->exited ? status->code : -1}};
}

}  // namespace

Result<Pending> take_pending(DownloadSlot& slot) {
  return with_slot(slot, [](DownloadSlot::Record& record) -> Result<Pending> {
    auto path = std::exchange(record.path, std::nullopt);
    if (!path) return std::unexpected(std::string(kNoDownload));
    // The download moves to a folder of its own inside the staging folder,
    // keeping its name: a later begin of that name makes a new file instead of
    // cutting this one, and the install never removes what it did not take.
    const fs::path staged(*path);
    std::string own = (staged.parent_path() / ".install-XXXXXX").native();
    if (!::mkdtemp(own.data())) return os_error();
    const fs::path taken = fs::path(own) / staged.filename();
    if (::rename(staged.c_str(), taken.c_str()) != 0) {
      const int err = errno;
      ::rmdir(own.c_str());
      // A download deleted behind our back is incomplete, like an empty one.
      // Nothing is deleted here: a later begin may make a new file of that name.
      if (err == ENOENT) return std::unexpected("incomplete download");
      return os_error(err);
    }
    return Pending{taken, record.total, record.received, fs::path(own)};
  });
}

void release_taken(const Pending& pending) {
  if (pending.own_folder) ::rmdir(pending.own_folder->c_str());
}

Result<Pending> peek_pending(DownloadSlot& slot) {
  return with_slot(slot, [](DownloadSlot::Record& record) -> Result<Pending> {
    if (!record.path) return std::unexpected(std::string(kNoDownload));
    return Pending{*record.path, record.total, record.received, std::nullopt};
  });
}

Result<void> check_complete_for_install(const Pending& pending) {
  struct stat st {};
  const bool readable = ::stat(pending.path.c_str(), &st) == 0;
  const uint64_t size = readable ? uint64_t(st.st_size) : 0;
  if (!readable || size == 0 || size != pending.received ||
      (pending.total != 0 && pending.total != pending.received)) {
    ::unlink(pending.path.c_str());
    return std::unexpected("incomplete download");
  }
  return {};
}

Result<fw::Json> run_install_job(const fs::path& staging_file, std::string_view kind) {
  const std::string lower = ascii_lower(staging_file.native());
  // An explicit AppImage kind wins over the file's ending.
  if (lower.ends_with(".appimage") || ascii_lower(kind) == "appimage")
    return install_appimage(staging_file);
  if (lower.ends_with(".deb")) return install_deb(staging_file);
  return std::unexpected("unknown package kind");
}

fw::Json InstalledApp::to_json() const {
  return fw::Json{{"key", key}, {"name", name}, {"version", version}, {"location", location}};
}

std::string display_name(std::string_view key) {
  while (key.ends_with(".AppImage")) key.remove_suffix(std::string_view(".AppImage").size());
  return std::string(key);
}

std::string version_of(std::string_view key) {
  const auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (size_t i = 0; i < key.size();) {
    if (!in_run(key[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < key.size() && in_run(key[end])) ++end;
    std::string_view run = key.substr(i, end - i);
    if (run.front() != '.' && run.find('.') != std::string_view::npos) {
      while (run.ends_with('.')) run.remove_suffix(1);
      return std::string(run);
    }
    i = end;
  }
  return {};
}

std::vector<InstalledApp> scan_folder(const fs::path& folder) {
  std::vector<InstalledApp> apps;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return apps;
  // Listing order is the system's; a read error ends the list where it is.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    const std::string key = lossy_utf8(file);
    if (!ascii_lower(key).ends_with(".appimage")) continue;
    apps.push_back(
        {key, display_name(key), version_of(key), path_text(folder / std::string(file))});
  }
  return apps;
}

fw::Json scan_installed() {
  fw::Json list = fw::Json::array();
  if (const auto folder = install_folder())
    for (const auto& app : scan_folder(*folder)) list.push_back(app.to_json());
  return list;
}

}  // namespace velto::tarnel
