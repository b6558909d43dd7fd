// What the shell reads from the remote-desktop engine's "--velto-info"
// output, on any bytes the engine might print: the output is decoded and
// trimmed, then the first line that starts with "{" once its leading white
// space is gone is parsed as JSON (a NUL or nesting past 512 levels is no
// JSON), and the answer is always an object with "installed" true and "id"
// passed on only when "service" is the boolean true; every other member as
// the engine printed it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detail/engine.hpp"
#include "oracle.hpp"

namespace {

using fuzz_oracle::decode_strict;
using fuzz_oracle::depth_of;
using fuzz_oracle::fail;
using fuzz_oracle::kMaxDepth;

using nlohmann::json;

bool well_formed(std::string_view s) {
  while (!s.empty()) {
    auto one = decode_strict(s);
    if (!one) return false;
    s.remove_prefix(one->second);
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Characters of well-formed text, as (code point, bytes) pairs.
std::vector<std::pair<char32_t, size_t>> characters(std::string_view s) {
  std::vector<std::pair<char32_t, size_t>> out;
  while (!s.empty()) {
    const auto one = decode_strict(s).value_or(std::pair{char32_t(0xFFFD), size_t(1)});
    out.push_back(one);
    s.remove_prefix(one.second);
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  for (auto [cp, len] : characters(s)) {
    if (!is_white_space(cp)) break;
    s.remove_prefix(len);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  auto chars = characters(s);
  for (auto it = chars.rbegin(); it != chars.rend() && is_white_space(it->first); ++it)
    s.remove_suffix(it->second);
  return s;
}

json answer_for(std::string_view line) {
  json info = json::object();
  if (line.find('\0') == std::string_view::npos) {
    json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_object() && depth_of(parsed) <= kMaxDepth) info = std::move(parsed);
  }
  info["installed"] = true;
  const auto service = info.find("service");
  if (service == info.end() || !service->is_boolean() || !service->get<bool>())
    info["id"] = nullptr;
  return info;
}

// The picked line, its leading white space removed; nothing when no line starts with "{".
std::optional<std::string_view> picked_line(std::string_view output) {
  for (size_t start = 0; start <= output.size();) {
    size_t end = std::min(output.find('\n', start), output.size());
    std::string_view line = output.substr(start, end - start);
    if (end < output.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_start(line);
    if (line.starts_with('{')) return line;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string output = velto::remote::trimmed_text(bytes);
  if (!well_formed(output)) fail("trimmed output is not well-formed UTF-8", output);
  if (trim_end(trim_start(output)) != output) fail("white space left at an end", output);
  if (well_formed(bytes) && output != trim_end(trim_start(bytes)))
    fail("well-formed output changed", bytes);

  const json got = velto::remote::info_from_output(output);
  if (!got.is_object() || got.value("installed", json()) != json(true))
    fail("answer without installed true", output);
  const auto line = picked_line(output);
  // Where a line ends in white space that JSON does not know, reading it with
  // or without that end are both fair.
  const json want = answer_for(line.value_or("{}"));
  if (got != want && !(line && got == answer_for(trim_end(*line))))
    fail("answer differs from the rules", output);
  return 0;
}
