#pragma once
// URL Pattern internals: tokenizer, part list parser and regular-expression
// generation. Exposed to the library's own sources only.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regexp.hpp"

namespace url::pattern {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  size_t index;  // byte offset of the token in the input
  std::string value;
};

enum class Policy { Strict, Lenient };

std::optional<std::vector<Token>> tokenize(std::string_view input, Policy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name, prefix, suffix;
};

struct Options {
  std::string delimiter;  // one character or empty
  std::string prefix;     // one character or empty
};

// Canonicalises fixed text of a component; an error rejects the pattern.
using EncodingCallback = std::function<std::optional<std::string>(std::string_view)>;

std::optional<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                                                   const EncodingCallback& encode);
// An ECMAScript regular expression source, anchored at both ends.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options);
std::string escape_regexp(std::string_view text);

// A compiled component: the regular expression generated from its part list,
// run by the library's own automaton, whose work is linear in the value.
struct Component {
  // Shapes common enough to skip the automaton: "*", fixed text, "*" then fixed text.
  enum class Shape { General, Anything, Exactly, EndsWith } shape = Shape::General;
  std::string text;                    // the fixed text of Exactly and EndsWith
  std::optional<regexp::Regex> regex;  // General
};

// Builds the component, or says why its generated regular expression is refused.
std::expected<Component, std::string> make_component(const std::vector<Part>& parts, const Options& options);
// steps, when given, receives the automaton's work (0 for the simple shapes).
bool matches(const Component& component, std::string_view value, uint64_t* steps = nullptr);

}  // namespace url::pattern
