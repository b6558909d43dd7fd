#include "json_body.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json_bound/json_bound.hpp"

namespace fw::detail {
namespace {

// The first byte at or after p that may not stand plainly inside a JSON
// string of the fast path: a quote, a backslash, a control byte (NUL
// included) or a byte from 0x80 up; end when there is none.
const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  // Bytes compare as signed: from 0x80 up they are negative, so one "less
  // than 0x20" finds control and non-ASCII bytes alike.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
    if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(unsigned(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
         static_cast<unsigned char>(*p) < 0x80)
    ++p;
  return p;
}

// Recursive descent over a subset of JSON. Any construct outside the subset
// (a \u escape, a non-ASCII or control byte, deep nesting, trailing bytes)
// gives up, and the caller asks the general parser instead. A body holding a
// NUL byte therefore never passes here.
class FastParser {
 public:
  explicit FastParser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // A member of the top-level object whose value is a long string without
  // escapes: its value is left empty in the document and its text stays where
  // it is in the body, so that the caller can hand it the body's own buffer.
  struct Borrowed {
    std::string key;
    size_t offset = 0, length = 0;
  };
  static constexpr size_t kBorrowAtLeast = 64 * 1024;

  void allow_borrowing() { borrowing_ = true; }
  const std::optional<Borrowed>& borrowed() const { return borrowed_; }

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

  // The whole plain text of a string that has no escapes, when it is long
  // enough to borrow; the opening quote is already taken.
  std::optional<std::pair<size_t, size_t>> long_plain_string() {
    const char* run_end = plain_run_end(p_, end_);
    if (run_end == end_ || *run_end != '"' || size_t(run_end - p_) < kBorrowAtLeast) return std::nullopt;
    std::pair<size_t, size_t> span{size_t(p_ - begin_), size_t(run_end - p_)};
    p_ = run_end + 1;
    return span;
  }

  std::optional<std::string> string() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      const char* run = p_;
      p_ = plain_run_end(p_, end_);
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
      // A repeated key keeps its last value, borrowed or not.
      if (depth == 0 && borrowed_ && borrowed_->key == *key) borrowed_.reset();
      if (depth == 0 && borrowing_ && !borrowed_) {
        skip_space();
        if (p_ < end_ && *p_ == '"') {
          const char* quote = p_++;
          if (auto span = long_plain_string()) {
            borrowed_ = Borrowed{*key, span->first, span->second};
            out[std::move(*key)] = std::string();
            continue;
          }
          p_ = quote;
        }
      }
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out[std::move(*key)] = std::move(*v);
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

  const char* begin_;
  const char* p_;
  const char* end_;
  bool borrowing_ = false;
  std::optional<Borrowed> borrowed_;
};

}  // namespace

Json parse_json_body(std::string_view text) {
  // The fast path never takes a NUL byte (it is no white space and no string
  // character there); the general parser refuses it as well, so both read a
  // body with a NUL alike: as no JSON.
  if (auto fast = FastParser(text).document()) return std::move(*fast);
  return json_bound::parse(text);
}

Json parse_json_body_taking(std::string& text) {
  FastParser parser(text);
  parser.allow_borrowing();
  auto fast = parser.document();
  // Borrowing changes no outcome of the fast path: straight to the general parser.
  if (!fast) return json_bound::parse(text);
  if (const auto& borrowed = parser.borrowed()) {
    // Moved within the buffer it already has: no second buffer of the
    // member's size is filled, and none is freed.
    std::memmove(text.data(), text.data() + borrowed->offset, borrowed->length);
    text.resize(borrowed->length);
    (*fast)[borrowed->key] = std::move(text);
  }
  return std::move(*fast);
}

}  // namespace fw::detail
