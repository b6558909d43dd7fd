#pragma once
// Catalogue installs, the list of installed programs, launching, and the
// self-update install. No framework calls.
#include <optional>
#include <vector>

#include "detail/staging.hpp"
#include "framework/framework.hpp"
#include "sys/sys.hpp"

namespace velto::tarnel {

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

// A download taken out of (or copied from) a slot.
struct Pending {
  fs::path path;
  uint64_t total = 0;
  uint64_t received = 0;
  std::optional<fs::path> own_folder;  // the private folder a taken download sits in
};

// Empties the slot and answers what it held, moved under the slot's lock into
// a private folder of the staging folder (the file keeps its name); "no
// download in progress" when nothing was pending.
Result<Pending> take_pending(DownloadSlot& slot);
// Removes the private folder of a taken download; kept while the file is in it.
void release_taken(const Pending& pending);
// Copies the pending download, leaving the slot as it is.
Result<Pending> peek_pending(DownloadSlot& slot);

// The staging file is there, not empty, and as long as counted and announced;
// otherwise it is deleted and the answer is "incomplete download".
Result<void> check_complete_for_install(const Pending& pending);

// Installs the staging file: an AppImage (by ending or by kind "appimage")
// into $HOME/Applications, a .deb through pkexec apt-get. Answers the
// install result object.
Result<fw::Json> run_install_job(const fs::path& staging_file, std::string_view kind);

struct InstalledApp {
  std::string key, name, version, location;
  fw::Json to_json() const;
};
// The AppImages in folder, in listing order; a missing folder lists nothing.
std::vector<InstalledApp> scan_folder(const fs::path& folder);
// The AppImages in $HOME/Applications as the page's array.
fw::Json scan_installed();

// The file name without every trailing ".AppImage" (that exact case).
std::string display_name(std::string_view key);
// The first run of digits and dots that begins with a digit and holds a dot,
// trailing dots dropped; empty when there is none.
std::string version_of(std::string_view key);

// Starts an installed program: the page's path, quotes at either end
// dropped, must name the platform and exist.
Result<void> launch(std::string_view page_path);

// Checks the pending update and starts its installer; answers the staging
// file's path as text. The caller then arranges the shell's exit.
Result<std::string> start_update_installer(DownloadSlot& slot);

enum class UpdateKind { Windows, AppImage, Other };
// Decided by the file name's ending, ignoring ASCII case.
UpdateKind update_kind(const fs::path& path);
// The program that installs an update staged at path, with its arguments.
sys::Command update_installer_command(const fs::path& path, UpdateKind kind);

}  // namespace velto::tarnel
