#pragma once
// Staging of chunked downloads: the slot lock with its poison flag, the
// private staging folders, and the begin, chunk and cancel steps. No
// framework calls: the page commands are thin wrappers around these.
#include <cerrno>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "velto/tarnel.hpp"

namespace velto::tarnel {

namespace fs = std::filesystem;
template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kNoDownload = "no download in progress";
inline constexpr std::string_view kPoisoned = "state poisoned";

// Runs body(record) under the slot's lock. A slot whose earlier holder threw
// half-way answers "state poisoned" for ever after, because its record may be
// half-changed; an exception from body poisons the slot and goes on.
template <class F>
auto with_slot(DownloadSlot& slot, F&& body) -> decltype(body(slot.record)) {
  std::lock_guard lock(slot.lock);
  if (slot.poisoned) return std::unexpected(std::string(kPoisoned));
  struct PoisonOnUnwind {
    DownloadSlot& slot;
    int uncaught = std::uncaught_exceptions();
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > uncaught) slot.poisoned = true;
    }
  } guard{slot};
  return body(slot.record);
}

// The system's text for err (errno by default), as a failed result.
std::unexpected<std::string> os_error(int err = errno);

// Bytes that are not valid UTF-8 become U+FFFD, as pages receive text.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// TMPDIR when set (and not empty), else /tmp.
fs::path temp_root();
// The staging folders under temp_root().
inline fs::path update_staging_dir() { return temp_root() / "velto-update"; }
inline fs::path tarnel_staging_dir() { return temp_root() / "velto-tarnel"; }

// Creates dir (0700, parents as usual) unless present, and accepts it only as a
// real directory of this user: the shared temporary directory lets any account
// plant a link or a folder of its own under our name.
Result<void> ensure_private_dir(const fs::path& dir);

// Starts a download of filename into staging_dir: creates or empties the
// staging file, then makes it the slot's only pending download. Answers the
// staging file's path as text.
Result<std::string> begin(DownloadSlot& slot, const fs::path& staging_dir,
                          std::string_view filename, uint64_t total);

struct Progress {
  uint64_t received = 0;
  uint64_t total = 0;
};
// Appends one Base64 chunk to the pending staging file; answers the counts.
Result<Progress> chunk(DownloadSlot& slot, std::string_view data);

// Forgets the pending download and deletes its staging file.
Result<void> cancel(DownloadSlot& slot);

// Whole percent, halves away from zero, at most 100; -1 without a total.
int32_t percent(uint64_t received, uint64_t total);
// The progress event's payload as compact JSON text, members in fixed order.
std::string progress_text(Progress progress);

}  // namespace velto::tarnel
