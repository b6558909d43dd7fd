#pragma once
// Regular-expression internals shared by the parser and the automaton.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace url::regexp {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Sorted, disjoint, non-adjacent closed ranges of code points.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges normalized(Ranges r);
Ranges complement(const Ranges& r);
Ranges intersection(const Ranges& a, const Ranges& b);
Ranges united(const Ranges& a, const Ranges& b);
bool contains(const Ranges& r, char32_t c);

struct Node {
  enum class Kind : uint8_t {
    Empty,
    Set,
    Cat,
    Alt,
    Repeat,
    Begin,
    End,
    WordBoundary,
    NotWordBoundary,
    Look
  };
  static constexpr uint64_t kInfinite = UINT64_MAX;
  Kind kind = Kind::Empty;
  std::vector<Node> kids;
  uint32_t set = 0;                     // Set: index into the parse's sets
  uint64_t min = 0, max = 0;            // Repeat
  bool behind = false, negate = false;  // Look
};

struct Parsed {
  Node root;
  std::vector<Ranges> sets;
};

// Parses pattern text with the "v" flag's grammar and early errors.
std::expected<Parsed, std::string> parse(const std::u32string& source);

std::u32string decode_utf8(std::string_view text);

}  // namespace url::regexp
