#pragma once
// Parsing JSON from outside the program (page bodies, engine output, platform
// replies) with one nesting limit. Copying, comparing or writing out a value
// recurses once per level, so a value nested a hundred thousand deep would
// overflow the stack on its way back out; bounded here, nothing downstream
// needs to care.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_bound {

// Deeper nesting of arrays and objects than this is not taken as JSON.
inline constexpr std::size_t kMaxDepth = 512;

// The deepest nesting of arrays and objects in text, strings skipped. Where
// text is JSON up to some point, this is never less than the nesting the
// parser reaches up to that point.
inline std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The general parser takes a NUL byte for the end of its input and would read
// "1" NUL "junk" as 1. A NUL is never part of a JSON text.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The JSON value of text, or a discarded value when text is not JSON, holds a
// NUL byte or is nested deeper than kMaxDepth.
inline nlohmann::json parse(std::string_view text) {
  if (has_nul(text) || nesting_depth(text) > kMaxDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// Whether value nests no deeper than max, found without recursion.
inline bool within_depth(const nlohmann::json& value, std::size_t max = kMaxDepth) {
  // (container, its depth) pairs still to look into.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > max) return false;
    for (const auto& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace json_bound
