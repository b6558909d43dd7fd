// Launching installed programs and starting an update's installer.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "detail/install.hpp"

namespace velto::tarnel {
namespace {

// Whether the path names the platform, in Latin or Persian letters. Only ASCII
// letters fold onto "velto" under Unicode lower-casing and the Persian spelling
// has no case, so folding ASCII alone gives the same answer.
bool names_platform(std::string_view path) {
  const std::string lower = ascii_lower(path);
  return lower.find("velto") != std::string::npos ||
         lower.find("\xD9\x88\xD9\x84\xD8\xAA\xD9\x88") != std::string::npos;
}

}  // namespace

Result<void> launch(std::string_view page_path) {
  while (page_path.starts_with('"')) page_path.remove_prefix(1);
  while (page_path.ends_with('"')) page_path.remove_suffix(1);
  if (!names_platform(page_path)) return std::unexpected("not a Velto program");
  // No file name holds a NUL byte; the system calls would stop at it and act
  // on a shorter path than the one whose name was checked.
  if (page_path.find('\0') != std::string_view::npos) return std::unexpected("not installed");
  // The name must hold for the file that would run, not for the text: "..",
  // "." and links are resolved first, and the resolved path is what starts.
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(page_path).c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected("not installed");
  const std::string program = resolved.get();
  if (!names_platform(program)) return std::unexpected("not a Velto program");
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::unexpected("not installed");
  if (!S_ISREG(st.st_mode)) return std::unexpected(sys::os_error_text(EACCES));
  sys::Command cmd;
  cmd.program = program;  // absolute: never looked up on PATH
  return sys::spawn_detached(cmd);
}

UpdateKind update_kind(const fs::path& path) {
  const std::string name = ascii_lower(path.filename().native());
  if (name.ends_with(".exe") || name.ends_with(".msi")) return UpdateKind::Windows;
  if (name.ends_with(".appimage")) return UpdateKind::AppImage;
  return UpdateKind::Other;
}

sys::Command update_installer_command(const fs::path& path, UpdateKind kind) {
  sys::Command cmd;
  cmd.program = path.native();
  cmd.in = sys::Stdio::Null;
  cmd.out = sys::Stdio::Null;
  cmd.err = sys::Stdio::Inherit;
  if (kind == UpdateKind::Windows) cmd.args = {"/S", "/UPDATE", "/R"};
  if (kind == UpdateKind::Other) {
    cmd.program = "xdg-open";
    cmd.args = {path.native()};
  }
  return cmd;
}

Result<std::string> start_update_installer(DownloadSlot& slot) {
  auto pending = peek_pending(slot);
  if (!pending) return std::unexpected(pending.error());
  struct stat st {};
  if (::stat(pending->path.c_str(), &st) != 0 || st.st_size == 0 ||
      uint64_t(st.st_size) != pending->received)
    return std::unexpected("incomplete download");
  if (pending->total != 0 && pending->total != pending->received)
    return std::unexpected("size mismatch");
  const UpdateKind kind = update_kind(pending->path);
  // The start below reports the real problem if the mode cannot be set.
  if (kind == UpdateKind::AppImage && ::stat(pending->path.c_str(), &st) == 0)
    (void)::chmod(pending->path.c_str(), 0755);
  auto started = sys::spawn_detached(update_installer_command(pending->path, kind));
  if (!started) return std::unexpected("Failed to start installer: " + started.error());
  return path_text(pending->path);
}

}  // namespace velto::tarnel
