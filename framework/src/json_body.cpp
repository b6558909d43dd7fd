#include "json_body.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "json_bound/json_bound.hpp"

namespace fw::detail {
namespace {

// Recursive descent over a subset of JSON. Any construct outside the subset
// (a \u escape, a non-ASCII or control byte, deep nesting, trailing bytes)
// gives up, and the caller asks the general parser instead.
class FastParser {
 public:
  explicit FastParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> document() {
    auto v = value(0);
    skip_space();
    if (!v || p_ != end_) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool take(char c) {
    skip_space();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (std::string_view(p_, size_t(end_ - p_)).starts_with(word)) {
      p_ += word.size();
      return true;
    }
    return false;
  }

  std::optional<Json> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_space();
    if (p_ == end_) return std::nullopt;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        auto s = string();
        if (!s) return std::nullopt;
        return Json(std::move(*s));
      }
      case 't': return literal("true") ? std::optional<Json>(true) : std::nullopt;
      case 'f': return literal("false") ? std::optional<Json>(false) : std::nullopt;
      case 'n': return literal("null") ? std::optional<Json>(nullptr) : std::nullopt;
      default: return number();
    }
  }

  // Numbers are short: the general parser reads each one, so that integer,
  // unsigned and floating kinds come out exactly as it makes them.
  std::optional<Json> number() {
    const char* start = p_;
    while (p_ < end_ && (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                         *p_ == 'e' || *p_ == 'E'))
      ++p_;
    if (p_ == start) return std::nullopt;
    Json n = Json::parse(start, p_, nullptr, false);
    if (n.is_discarded() || !n.is_number()) return std::nullopt;
    return n;
  }

  std::optional<std::string> string() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      out.append(run, p_);
      if (p_ == end_) return std::nullopt;
      if (*p_ == '"') {
        ++p_;
        return out;
      }
      if (*p_ != '\\' || p_ + 1 == end_) return std::nullopt;
      const char escaped = simple_escape(p_[1]);
      if (!escaped) return std::nullopt;
      out.push_back(escaped);
      p_ += 2;
    }
  }

  static char simple_escape(char c) {
    switch (c) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: return 0;
    }
  }

  std::optional<Json> object(int depth) {
    ++p_;
    Json out = Json::object();
    if (take('}')) return out;
    do {
      skip_space();
      if (p_ == end_ || *p_ != '"') return std::nullopt;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out[std::move(*key)] = std::move(*v);  // a repeated key keeps its last value
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return out;
  }

  std::optional<Json> array(int depth) {
    ++p_;
    Json out = Json::array();
    if (take(']')) return out;
    do {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return out;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Json parse_json_body(std::string_view text) {
  // The fast path never takes a NUL byte (it is no white space and no string
  // character there); the general parser refuses it as well, so both read a
  // body with a NUL alike: as no JSON.
  if (auto fast = FastParser(text).document()) return std::move(*fast);
  return json_bound::parse(text);
}

}  // namespace fw::detail
