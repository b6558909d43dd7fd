#pragma once
// URL Pattern internals: tokenizer, part list parser and regular-expression
// generation. Exposed to the library's own sources only.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace url::pattern {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  size_t index;  // byte offset of the token in the input
  std::string value;
};

enum class Policy { Strict, Lenient };

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, Policy policy);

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
using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input, const Options& options,
                                                                   const EncodingCallback& encode);
// An ECMAScript regular expression source, anchored at both ends.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options);
std::string escape_regexp(std::string_view text);

}  // namespace url::pattern
