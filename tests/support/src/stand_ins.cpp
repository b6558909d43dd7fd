/*
 * Puts generated bash scripts in the place of real programs, so a test can set what they answer
 * and see how they were called. A script appends one JSON line per call to a log, then prints the
 * configured output and exits with the configured code. Tests reach the scripts through a PATH
 * that starts with the private folder, or through place_at(), which mounts an overlay and links
 * the script at an absolute path. The overlays keep their layers in that folder, so they must be
 * unmounted before it is deleted.
 */
#include "test_support/process.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Single-quoted for bash: safe for any text.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("StandIns: cannot write " + path.string());
}

// The recording part of every stand-in: JSON escaping in plain bash (bytes as given; control
// characters as \u00XX), one line appended per call with a single write.
constexpr const char* kScriptHead = R"SH(#!/usr/bin/env bash
export LC_ALL=C
# Sets json to its argument as a JSON string, without a subshell.
to_json() {
  local s=$1 i h c r
  s=${s//'\'/'\\'}
  s=${s//'"'/'\"'}
  if [[ $s == *[[:cntrl:]]* ]]; then
    for ((i = 1; i < 32; i++)); do
      printf -v h %02x "$i"
      printf -v c "\\x$h"
      printf -v r '\\u00%s' "$h"
      s=${s//"$c"/"$r"}
    done
  fi
  json="\"$s\""
}
record() {
  local line='{"argv":[' sep='' a name json
  for a in "$0" "$@"; do to_json "$a"; line+=$sep$json; sep=,; done
  line+='],"env":{'
  sep=''
  for name in $recorded_env; do
    if [[ -v $name ]]; then
      to_json "$name"; line+=$sep$json:
      to_json "${!name}"; line+=$json
      sep=,
    fi
  done
  to_json "$(pwd -P 2>/dev/null || pwd)"
  line+="},\"cwd\":$json}"
  printf '%s\n' "$line" >>"$log"
}
)SH";

// Climbs until a folder exists: for "/opt/x/bin" with only /opt present it gives "/opt". The
// canonical form makes the result comparable with earlier overlays and with the mount table.
fs::path nearest_existing_folder(fs::path path) {
  std::error_code ec;
  while (!fs::is_directory(path, ec) && path.has_relative_path()) path = path.parent_path();
  return fs::canonical(path, ec);
}

// An overlay over `folder` would hide every mount below it (the sandbox's own /etc/hosts
// binding, for one), so such folders are refused.
bool has_mounts_below(const fs::path& folder) {
  std::ifstream info("/proc/self/mountinfo");
  // The closing slash keeps "/usr" from matching "/usrlocal", and keeps a mount on the folder
  // itself from counting.
  std::string prefix = folder == "/" ? "/" : folder.string() + "/";
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    // The mount point is the fifth field of a mountinfo line.
    fields >> id >> parent >> device >> root >> mount_point;
    if (mount_point.starts_with(prefix)) return true;
  }
  return false;
}

// Mounts an overlay of the folder onto itself, so changes go to the upper layer and the real files
// stay as they are. Returns "" on success, otherwise the reason.
std::string overlay(const fs::path& folder, const fs::path& layers) {
  if (has_mounts_below(folder))
    return "cannot overlay " + folder.string() + ": other mounts lie below it";
  // In the option string ',' separates options and ':' separates lower folders, so such a path
  // would be misread.
  if (folder.string().find_first_of(",:") != std::string::npos)
    return "cannot overlay " + folder.string() + ": ',' or ':' in the path";
  std::error_code ec;
  // Overlayfs needs upper and work on the same filesystem, hence both below layers. Errors here
  // are not checked because the mount then fails and reports the reason.
  fs::create_directories(layers / "upper", ec);
  fs::create_directories(layers / "work", ec);
  std::string options = "lowerdir=" + folder.string() + ",upperdir=" + (layers / "upper").string() +
                        ",workdir=" + (layers / "work").string();
  if (mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0)
    return "overlay on " + folder.string() + ": " + std::strerror(errno);
  return "";
}

}  // namespace

const std::vector<std::string>& StandIns::default_recorded_env() {
  static const std::vector<std::string> names = {
      "PATH", "HOME", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "LANG",
      "LC_ALL", "SUDO_USER", "PKEXEC_UID", "DEBIAN_FRONTEND"};
  return names;
}

StandIns::StandIns(std::vector<std::string> extra_recorded_env)
    : recorded_env_(default_recorded_env()) {
  for (auto& name : extra_recorded_env) recorded_env_.push_back(std::move(name));
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern holds the real
  // folder name afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/stand-ins.XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("StandIns: mkdtemp: " + std::string(std::strerror(errno)));
  dir_ = pattern;
  // The leading dot keeps the helper folders apart from the scripts, as add() refuses names that
  // start with one.
  fs::create_directory(dir_ / ".calls");
  fs::create_directory(dir_ / ".output");
}

StandIns::~StandIns() {
  // Newest first, because a later overlay can lie inside an earlier one: placing a tool may create
  // a folder that the next placement overlays. MNT_DETACH lets the unmount succeed while files
  // there are still in use.
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it)
    umount2(it->c_str(), MNT_DETACH);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Calling it again for the same name replaces the behaviour but keeps the calls logged so far.
fs::path StandIns::add(const std::string& name, const StandInBehaviour& behaviour) {
  if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
    throw std::runtime_error("StandIns: bad name " + name);
  // The texts go into files that the script prints with cat, so trailing newlines and special
  // characters come out unchanged.
  fs::path out = dir_ / ".output" / (name + ".stdout");
  fs::path err = dir_ / ".output" / (name + ".stderr");
  write_file(out, behaviour.stdout_text);
  write_file(err, behaviour.stderr_text);

  // The script splits this list at spaces, so a variable name must not contain one.
  std::string names;
  for (const auto& v : recorded_env_) names += (names.empty() ? "" : " ") + v;
  std::ostringstream script;
  script << kScriptHead;
  script << "log=" << shell_quote((dir_ / ".calls" / (name + ".jsonl")).string()) << "\n";
  script << "recorded_env=" << shell_quote(names) << "\n";
  script << "record \"$@\"\n";
  if (behaviour.sleep_seconds > 0) script << "sleep " << behaviour.sleep_seconds << "\n";
  script << "cat " << shell_quote(out.string()) << "\n";
  script << "cat " << shell_quote(err.string()) << " >&2\n";
  script << "exit " << behaviour.exit_code << "\n";

  // Write beside, then rename: a program running the stand-in never sees half a script.
  fs::path target = dir_ / name;
  fs::path staging = dir_ / ("." + name + ".new");
  write_file(staging, script.str());
  fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::rename(staging, target);
  return target;
}

// Returns "" on success, otherwise the reason. For "/opt/x/bin/tool" with only /opt present, /opt
// gets the overlay and x/bin is created inside it.
std::string StandIns::place_at(const std::string& name, const fs::path& target) {
  fs::path source = dir_ / name;
  if (!fs::exists(source)) return "no stand-in named " + name;
  if (!target.is_absolute()) return target.string() + " is not absolute";
  std::error_code ec;
  fs::path folder = nearest_existing_folder(target.parent_path());
  // A folder is overlaid once; further targets in it reuse the mount. The count of overlays names
  // the layer folder, so two mounts do not share one.
  if (std::ranges::find(overlays_, folder) == overlays_.end()) {
    if (auto why = overlay(folder, dir_ / ".overlay" / std::to_string(overlays_.size()));
        !why.empty())
      return why;
    overlays_.push_back(folder);
  }
  // Inside the overlay the path may be changed freely: the changes land in its upper layer.
  fs::path placed = folder / fs::relative(fs::weakly_canonical(target), folder, ec);
  fs::create_directories(placed.parent_path(), ec);
  fs::remove(placed, ec);
  // A link rather than a copy, so a later add() of the same name also changes the placed program.
  // Success here clears ec, so the check below reports on this step.
  fs::create_symlink(source, placed, ec);
  if (ec) return "cannot place " + name + " at " + target.string() + ": " + ec.message();
  return "";
}

// Gives the calls in the order they were logged, or an empty list when there is no log yet. argv
// begins with the path the script was started as.
std::vector<StandInCall> StandIns::calls(const std::string& name) const {
  std::vector<StandInCall> out;
  std::ifstream log(dir_ / ".calls" / (name + ".jsonl"));
  for (std::string line; std::getline(log, line);) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    // A line still being written is skipped; every complete one has this shape.
    if (j.is_discarded() || !j.is_object() || !j["argv"].is_array() || !j["env"].is_object() ||
        !j["cwd"].is_string())
      continue;
    StandInCall call;
    const auto& argv = j["argv"];
    const auto& env = j["env"];
    for (const auto& a : argv) call.argv.push_back(a.get<std::string>());
    for (const auto& [k, v] : env.items()) call.env[k] = v.get<std::string>();
    call.cwd = j["cwd"].get<std::string>();
    out.push_back(std::move(call));
  }
  return out;
}

// Rereads the log every 10 ms. The result can hold fewer calls than count after a timeout, or more
// if several arrived together, so callers must check its size.
std::vector<StandInCall> StandIns::wait_for_calls(const std::string& name, std::size_t count,
                                                  std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto found = calls(name);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    found = calls(name);
  }
  return found;
}

const fs::path& StandIns::dir() const { return dir_; }

std::string StandIns::path_with_first() const {
  const char* path = std::getenv("PATH");
  return dir_.string() + ":" + (path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace test_support
