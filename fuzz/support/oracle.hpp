// Pieces the fuzz targets' oracles share. They are written from the rules
// alone, apart from the code under test, so that a fault there is not copied
// into the oracle that should catch it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz_oracle {

// The nesting limit of every JSON text the program takes from outside.
constexpr size_t kMaxDepth = 512;

// Reports a disagreement with (the start of) the input and stops the run.
[[noreturn]] inline void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\" (%zu bytes)\n", what, int(std::min<size_t>(text.size(), 300)),
               text.data(), text.size());
  std::abort();
}

// One well-formed UTF-8 sequence at the front, or nothing.
inline std::optional<std::pair<char32_t, size_t>> decode_strict(std::string_view s) {
  const auto b = [&](size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
  if (b(0) < 0x80) return std::pair{b(0), size_t(1)};
  const size_t len = b(0) >= 0xC2 && b(0) <= 0xDF   ? 2
                     : b(0) >= 0xE0 && b(0) <= 0xEF ? 3
                     : b(0) >= 0xF0 && b(0) <= 0xF4 ? 4
                                                    : 0;
  if (len == 0 || s.size() < len) return std::nullopt;
  char32_t cp = b(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, len};
}

// How deeply arrays and objects nest in a value (a scalar is 0), without recursion.
inline size_t depth_of(const nlohmann::json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace fuzz_oracle
