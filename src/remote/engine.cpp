#include "detail/engine.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "json_bound/json_bound.hpp"

namespace velto::remote {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at the start of s. A broken one counts as one
// U+FFFD for the longest start of a sequence found there (at least one byte).
std::pair<char32_t, size_t> decode_one(std::string_view s) {
  const auto b = [&](size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
  const char32_t b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  const size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                     : b0 >= 0xE0 && b0 <= 0xEF ? 3
                     : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                : 0;
  if (len == 0) return {kReplacement, 1};
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF.
  const char32_t lo = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
  const char32_t hi = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    const bool fits = i < s.size() && (i == 1 ? b(i) >= lo && b(i) <= hi : (b(i) & 0xC0) == 0x80);
    if (!fits) return {kReplacement, i};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return {cp, len};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Text is read on its UTF-8 bytes as they stand; nothing is widened or copied
// to be looked at.
std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = decode_one(text);
    if (!is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  return text;
}

// White space is at most three bytes long, and none of its sequences can be
// the tail of a longer one: a tail that decodes to white space whole is one.
std::string_view trim_end(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (size_t len = 1; len <= std::min<size_t>(3, text.size()); ++len) {
      auto [cp, used] = decode_one(text.substr(text.size() - len));
      if (used == len && is_white_space(cp)) {
        text.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Invalid sequences become U+FFFD; valid text is copied as it is.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto [cp, len] = decode_one(bytes);
    if (cp == kReplacement && bytes.substr(0, len) != "\xEF\xBF\xBD")
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  return out;
}

bool is_regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool is_remote_desktop_build(std::string_view start_url) {
  return start_url.find("/app/remote-desktop") != std::string_view::npos;
}

std::vector<fs::path> engine_candidates(const std::optional<fs::path>& exe) {
  std::vector<fs::path> candidates;
  if (exe && exe->has_parent_path())
    candidates.push_back(exe->parent_path() / "engine" / "veltoremotedesktop");
  candidates.emplace_back("/opt/velto-remote-desktop/veltoremotedesktop");
  candidates.emplace_back("/usr/bin/veltoremotedesktop");
  return candidates;
}

std::optional<fs::path> first_regular_file(const std::vector<fs::path>& candidates) {
  auto found = std::ranges::find_if(candidates, is_regular_file);
  if (found == candidates.end()) return std::nullopt;
  return *found;
}

std::optional<fs::path> find_remote_engine() {
  auto exe = sys::current_exe();
  return first_regular_file(engine_candidates(exe ? std::optional(*exe) : std::nullopt));
}

std::string engine_not_installed() { return "engine not installed"; }

sys::Command engine_command(const fs::path& engine, std::string_view option) {
  sys::Command cmd;
  cmd.program = engine.native();
  cmd.args = {std::string(option)};
  if (engine.has_parent_path()) cmd.env = {{"APPDIR", engine.parent_path().native()}};
  cmd.in = sys::Stdio::Null;
  cmd.out = sys::Stdio::Pipe;
  cmd.err = sys::Stdio::Pipe;
  return cmd;
}

Result<std::string> run_remote_engine(const fs::path& engine, std::string_view option) {
  // Both streams are drained together, so a chatty engine cannot stall on a
  // full pipe; what it says on standard error is of no use to the page, and of
  // standard output only the start is.
  auto output = sys::run_capture(engine_command(engine, option), {.out = kKeptOutput, .err = 0});
  if (!output) return std::unexpected(output.error());
  return trimmed_text(output->out);
}

std::string trimmed_text(std::string_view bytes) { return std::string(trim(lossy_utf8(bytes))); }

nlohmann::json info_from_output(std::string_view output) {
  // The line is parsed as it was picked: without the white space around it,
  // wherever in the output it stands.
  std::string_view line = "{}";
  for (size_t start = 0; start <= output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view candidate = output.substr(start, end - start);
    if (end < output.size() && candidate.ends_with('\r')) candidate.remove_suffix(1);
    if (const auto text = trim_start(candidate); text.starts_with('{')) {
      line = trim_end(text);
      break;
    }
    start = end + 1;
  }
  // Too deep counts as not JSON: the answer is written out recursively.
  auto info = json_bound::parse(line);
  if (!info.is_object()) info = nlohmann::json::object();
  info["installed"] = true;
  const auto service = info.find("service");
  const bool service_on = service != info.end() && service->is_boolean() && service->get<bool>();
  if (!service_on) info["id"] = nullptr;
  return info;
}

bool password_ok(std::string_view password) {
  const auto characters = std::ranges::count_if(
      password, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return characters >= 8 && password.size() <= 128 &&
         password.find_first_of("\"'") == std::string_view::npos;
}

sys::Command start_service_command() {
  sys::Command cmd;
  cmd.program = "systemctl";
  cmd.args = {"--user", "start", "velto-remote-desktop.service"};
  return cmd;
}

sys::Command set_password_command(const fs::path& engine, std::string_view password) {
  sys::Command cmd;
  cmd.program = "pkexec";
  cmd.args = {engine.native(), "--password", std::string(password)};
  return cmd;
}

}  // namespace velto::remote
