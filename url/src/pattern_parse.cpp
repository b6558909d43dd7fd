// Tokenizer and part-list parser of URL Pattern strings, and the regular
// expressions generated from a part list.
#include "pattern_detail.hpp"

namespace url::pattern {
namespace {

// Turns pattern text into tokens, tokens into parts, and parts into an anchored regular
// expression. Tokenizer works byte by byte under a strict or lenient policy, and
// parse_pattern_string feeds its strict output to PatternParser. That parser gathers fixed text in
// a pending buffer and canonicalises it as one run whenever a wildcard, name, regexp or modified
// group interrupts it. generate_regexp then renders the parts and has to be given the same
// options, because segment wildcards are stored without their expression.
bool is_name_code_point(unsigned char c, bool first) {
  if (c >= 0x80) return true;  // identifiers may use any non-ASCII letter
  if (c == '$' || c == '_') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return !first && c >= '0' && c <= '9';
}

class Tokenizer {
 public:
  Tokenizer(std::string_view input, Policy policy) : in_(input), policy_(policy) {}

  std::optional<std::vector<Token>> run() {
    while (i_ < in_.size()) {
      if (!next()) return std::nullopt;
    }
    // The End token sits at the input's length with an empty value. Parsers use it as their stop
    // mark and its index as the end of the last component.
    tokens_.push_back({TokenType::End, in_.size(), {}});
    return std::move(tokens_);
  }

 private:
  // The token's index is where it starts, including a leading ':', '(' or backslash, while its
  // value leaves that out. It is recorded before i_ moves on.
  void add(TokenType type, size_t next, size_t value_begin, size_t value_length) {
    tokens_.push_back({type, i_, std::string(in_.substr(value_begin, value_length))});
    i_ = next;
  }
  void add_single(TokenType type) { add(type, i_ + 1, i_, 1); }
  // Strict stops the whole tokenization. Lenient records an InvalidChar and resumes at next, which
  // callers put beyond i_ so the loop advances.
  bool fail(size_t next, size_t value_begin) {
    if (policy_ == Policy::Strict) {
      return false;
    }
    add(TokenType::InvalidChar, next, value_begin, next - value_begin);
    return true;
  }

  bool next() {
    char c = in_[i_];
    switch (c) {
      case '*': add_single(TokenType::Asterisk); return true;
      case '+': case '?': add_single(TokenType::OtherModifier); return true;
      case '{': add_single(TokenType::Open); return true;
      case '}': add_single(TokenType::Close); return true;
      case '\\':
        // A backslash as the last byte has nothing to escape.
        if (i_ == in_.size() - 1) return fail(i_ + 1, i_);
        add(TokenType::EscapedChar, i_ + 2, i_ + 1, 1);
        return true;
      case ':': return name();
      case '(': return regexp();
      default: add_single(TokenType::Char); return true;
    }
  }

  bool name() {
    size_t start = i_ + 1, pos = start;
    while (pos < in_.size() && is_name_code_point(static_cast<unsigned char>(in_[pos]), pos == start)) ++pos;
    // No name follows the colon, as in ":80" or "://", since a name cannot start with a digit or
    // '/'. Lenient mode then keeps the ':' as a single token.
    if (pos <= start) return fail(start, i_);
    add(TokenType::Name, pos, start, pos - start);
    return true;
  }

  // Finds the matching ')' by counting depth and skipping escaped pairs. When it fails in lenient
  // mode only the '(' is consumed, and the text after it is tokenized afresh.
  bool regexp() {
    size_t depth = 1, start = i_ + 1, pos = start;
    while (pos < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos]);
      if (c >= 0x80 || (pos == start && c == '?')) return fail(start, i_);
      if (c == '\\') {
        if (pos == in_.size() - 1 || static_cast<unsigned char>(in_[pos + 1]) >= 0x80) return fail(start, i_);
        pos += 2;
        continue;
      }
      if (c == ')') {
        if (--depth == 0) {
          ++pos;
          break;
        }
      } else if (c == '(') {
        ++depth;
        // An inner group must start with "(?", so a plain capturing group inside the regexp is
        // refused.
        if (pos == in_.size() - 1 || in_[pos + 1] != '?') return fail(start, i_);
      }
      ++pos;
    }
    if (depth != 0) return fail(start, i_);
    // pos is one past the closing ')', which the 1 removes. For "(ab)" at offset 0, start is 1 and
    // pos is 4, giving 2; "()" gives 0 and is rejected.
    size_t length = pos - start - 1;
    if (length == 0) return fail(start, i_);
    add(TokenType::Regexp, pos, start, length);
    return true;
  }

  std::string_view in_;
  Policy policy_;
  size_t i_ = 0;
  std::vector<Token> tokens_;
};

// Recursive structure is not supported: each step() takes one item or one brace group, and a '{'
// inside a group fails. options_ and encode_ are references, so both must outlive run().
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode) {}

  std::optional<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      if (!step()) return std::nullopt;
    }
    return std::move(parts_);
  }

 private:
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // After a name a '*' is left for consume_modifier: ":a*" repeats the name, while a lone "*" is a
  // wildcard.
  const Token* consume_regexp_or_wildcard(const Token* name) {
    const Token* t = consume(TokenType::Regexp);
    if (!name && !t) t = consume(TokenType::Asterisk);
    return t;
  }
  const Token* consume_modifier() {
    const Token* t = consume(TokenType::OtherModifier);
    return t ? t : consume(TokenType::Asterisk);
  }
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* t = consume(TokenType::Char);
      if (!t) t = consume(TokenType::EscapedChar);
      if (!t) return out;
      out += t->value;
    }
  }
  static bool fail() { return false; }

  bool step() {
    const Token* char_token = consume(TokenType::Char);
    const Token* name_token = consume(TokenType::Name);
    const Token* rw_token = consume_regexp_or_wildcard(name_token);
    if (name_token || rw_token) {
      std::string prefix = char_token ? char_token->value : "";
      // Only the option's prefix character joins the part. In a special path "/:id" keeps '/' as
      // its prefix, but in "a:id" the 'a' goes back to the fixed text.
      if (!prefix.empty() && prefix != options_.prefix) {
        pending_ += prefix;
        prefix.clear();
      }
      if (!flush_pending()) return false;
      return add_part(prefix, name_token, rw_token, "", consume_modifier());
    }
    const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
    if (fixed) {
      pending_ += fixed->value;
      return true;
    }
    if (consume(TokenType::Open)) {
      std::string prefix = consume_text();
      name_token = consume(TokenType::Name);
      rw_token = consume_regexp_or_wildcard(name_token);
      std::string suffix = consume_text();
      if (!consume(TokenType::Close)) return fail();
      return add_part(prefix, name_token, rw_token, suffix, consume_modifier());
    }
    // Nothing else fits here except End. A stray '}' or a modifier after plain text, as in "a+",
    // rejects the pattern.
    if (!flush_pending()) return false;
    if (!consume(TokenType::End)) return fail();
    return true;
  }

  // Encodes the whole run at once, since canonicalising can depend on neighbouring characters: the
  // path "/a/../b" becomes "/b".
  bool flush_pending() {
    if (pending_.empty()) return true;
    auto encoded = encode_(pending_);
    if (!encoded) return fail();
    pending_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
    return true;
  }

  std::string segment_wildcard() const {
    return options_.delimiter.empty() ? "[\\s\\S]+?" : "[^" + escape_regexp(options_.delimiter) + "]+?";
  }

  bool add_part(const std::string& prefix, const Token* name_token, const Token* rw_token, const std::string& suffix,
                const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == "?" ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    // A group of plain text without a modifier, such as "{ab}", merges with the surrounding text.
    // Its suffix is empty, as consume_text has already taken all the text as prefix.
    if (!name_token && !rw_token && modifier == Modifier::None) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    if (!name_token && !rw_token) {
      if (prefix.empty()) return true;
      auto encoded = encode_(prefix);
      if (!encoded) return fail();
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
      return true;
    }
    std::string value;
    if (!rw_token) value = segment_wildcard();
    else if (rw_token->type == TokenType::Asterisk) value = ".*";
    else value = rw_token->value;
    PartType type = PartType::Regexp;
    // Regexps written out by hand are recognised too: "(.*)" becomes a full wildcard like "*",
    // which lets make_component pick its simple shapes. The value is cleared because
    // generate_regexp supplies it again.
    if (value == segment_wildcard()) {
      type = PartType::SegmentWildcard;
      value.clear();
    } else if (value == ".*") {
      type = PartType::FullWildcard;
      value.clear();
    }
    // Unnamed parts are numbered from 0. Names cannot start with a digit, so the two kinds do not
    // collide and the check below catches repeats such as "/:a/:a".
    std::string name = name_token ? name_token->value : std::to_string(next_numeric_name_++);
    for (const Part& p : parts_)
      if (p.type != PartType::FixedText && p.name == name) return fail();
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return fail();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return fail();
    parts_.push_back({type, std::move(value), modifier, std::move(name), std::move(*encoded_prefix),
                      std::move(*encoded_suffix)});
    return true;
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const EncodingCallback& encode_;
  size_t index_ = 0;
  std::string pending_;
  std::vector<Part> parts_;
  unsigned next_numeric_name_ = 0;
};

const char* modifier_text(Modifier m) {
  switch (m) {
    case Modifier::Optional: return "?";
    case Modifier::ZeroOrMore: return "*";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
  }
  return "";
}

}  // namespace

std::optional<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
  return Tokenizer(input, policy).run();
}

std::optional<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                                                   const EncodingCallback& encode) {
  auto tokens = tokenize(input, Policy::Strict);
  if (!tokens) return std::nullopt;
  return PatternParser(std::move(*tokens), options, encode).run();
}

std::string escape_regexp(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}': case '(': case ')':
      case '[': case ']': case '|': case '/': case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// Every matching part gets one capturing group of its own around its value, with prefix and suffix
// outside it. In a special path "/users/:id?" becomes "^\/users(?:\/([^\/]+?))?$".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
  // Must stay the same expression as PatternParser::segment_wildcard, which decides by comparing
  // text whether a part is stored as a segment wildcard.
  std::string segment =
      options.delimiter.empty() ? "[\\s\\S]+?" : "[^" + escape_regexp(options.delimiter) + "]+?";
  std::string out = "^";
  for (const Part& part : parts) {
    const char* mod = modifier_text(part.modifier);
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) out += escape_regexp(part.value);
      else out += "(?:" + escape_regexp(part.value) + ")" + mod;
      continue;
    }
    std::string value = part.type == PartType::SegmentWildcard ? segment
                        : part.type == PartType::FullWildcard  ? std::string(".*")
                                                               : part.value;
    bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) out += "(" + value + ")" + mod;
      else out += "((?:" + value + ")" + mod + ")";
      continue;
    }
    std::string prefix = escape_regexp(part.prefix), suffix = escape_regexp(part.suffix);
    if (single) {
      out += "(?:" + prefix + "(" + value + ")" + suffix + ")" + mod;
      continue;
    }
    // Between repeats the suffix and prefix must both appear. "/:p*" gives
    // "(?:\/((?:V)(?:\/(?:V))*))?" with V for the segment, so "/a/b" captures "a/b". The core
    // needs at least one round, which suits '+'; for '*' the '?' below allows none.
    out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) out += "?";
  }
  out += "$";
  return out;
}

}  // namespace url::pattern
