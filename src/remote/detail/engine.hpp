#pragma once
// The remote-desktop engine as the shell sees it: where it lives, how it is
// run, and how its answers are read. No framework calls.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/sys.hpp"

namespace velto::remote {

namespace fs = std::filesystem;
template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kNotRemoteDesktop = "not the remote-desktop app";
inline constexpr std::string_view kBadPassword = "bad password";

// Whether a build with this start address controls the engine.
bool is_remote_desktop_build(std::string_view start_url);

// Where the engine may be installed, in order of preference: beside the
// running program (when its path is known), then the two system places.
std::vector<fs::path> engine_candidates(const std::optional<fs::path>& exe);
// The first candidate that is a regular file, links followed.
std::optional<fs::path> first_regular_file(const std::vector<fs::path>& candidates);
// Looked up afresh on every call.
std::optional<fs::path> find_remote_engine();
std::string engine_not_installed();

// How much of the engine's standard output is kept: ample for the info line.
inline constexpr size_t kKeptOutput = size_t(1) << 20;

// The engine run with one option; APPDIR names the engine's folder.
sys::Command engine_command(const fs::path& engine, std::string_view option);
// Runs the engine and answers its standard output, decoded and trimmed; the
// exit status does not matter.
Result<std::string> run_remote_engine(const fs::path& engine, std::string_view option);

// Output bytes as text: invalid UTF-8 becomes U+FFFD, Unicode white space is
// removed at both ends.
std::string trimmed_text(std::string_view bytes);

// The info object from the engine's "--velto-info" output.
nlohmann::json info_from_output(std::string_view output);

// At least 8 characters, at most 128 bytes, no double quote or apostrophe.
bool password_ok(std::string_view password);

sys::Command start_service_command();
// Asks for administrator rights; the engine's environment is not touched.
sys::Command set_password_command(const fs::path& engine, std::string_view password);

}  // namespace velto::remote
