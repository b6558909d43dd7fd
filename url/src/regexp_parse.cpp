// The pattern grammar of ECMAScript's RegExp in unicodeSets ("v") mode, with
// its early errors, parsed into a tree of sets, sequences, choices,
// repetitions and assertions.
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "regexp.hpp"
#include "regexp_detail.hpp"

namespace url::regexp {

// ---- code point sets ----

Ranges normalized(Ranges r) {
  // Sorting puts ranges in order of their first code point, so one pass can merge each with the
  // last one kept. The other set functions rely on this form: sorted, disjoint, with a gap between
  // neighbours.
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& [lo, hi] : r) {
    // The + 1 also joins ranges that merely touch: {5-7, 1-2, 3-4} sorts to 1-2, 3-4, 5-7 and
    // comes out as the single range 1-7. The larger end is kept because a later range may lie
    // wholly inside the previous one.
    if (!out.empty() && lo <= out.back().second + 1)
      out.back().second = std::max(out.back().second, hi);
    else
      out.emplace_back(lo, hi);
  }
  return out;
}

// Needs input in normalized form. For {0-9, 20-30}, next goes 0, 10, 31, giving 10-19 and
// 31-0x10FFFF. An empty input gives every code point.
Ranges complement(const Ranges& r) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : r) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  // A last range that ends at kMaxCodePoint leaves next one past it, and then there is no tail to
  // add.
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

// Walks both lists in step, so both must be normalized; the result is then normalized too. {1-5,
// 8-10} with {4-9} gives 4-5 and 8-9.
Ranges intersection(const Ranges& a, const Ranges& b) {
  Ranges out;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    char32_t lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
    if (lo <= hi) out.emplace_back(lo, hi);
    // Only the range that ends first is finished; the other may still overlap the next range of
    // the opposite list.
    if (a[i].second < b[j].second)
      ++i;
    else
      ++j;
  }
  return out;
}

Ranges united(const Ranges& a, const Ranges& b) {
  Ranges all = a;
  all.insert(all.end(), b.begin(), b.end());
  return normalized(std::move(all));
}

bool contains(const Ranges& r, char32_t c) {
  // Finds the first range that starts after c, so the one before it is the only candidate. With
  // {10-20, 30-40} and c = 25 the candidate is 10-20, whose end is below 25, hence false. At
  // begin() every range starts after c, or there are none.
  auto it = std::upper_bound(r.begin(), r.end(), c,
                             [](char32_t v, const auto& range) { return v < range.first; });
  return it != r.begin() && c <= std::prev(it)->second;
}

// Never fails: a byte that does not begin a well-formed sequence becomes U+FFFD. Pattern and
// subject both pass through here, so positions count code points, not bytes.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot lead, such as
    // a stray continuation byte.
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    char32_t cp = length == 1   ? c
                  : length == 2 ? (c & 0x1F)
                  : length == 3 ? (c & 0x0F)
                                : (c & 0x07);
    // The length check comes first, so the loop below never reads beyond the text.
    bool ok = length != 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    // The least code point that needs each length, indexed by length. It rejects overlong forms:
    // C0 80 decodes to 0, which is below 0x80.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kLeast[length] || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    out.push_back(ok ? cp : U'\uFFFD');
    // A bad sequence advances by one byte only, so the bytes after its lead are examined again.
    // The encoded surrogate ED A0 80 therefore yields three U+FFFD.
    i += ok ? length : 1;
  }
  return out;
}

namespace {

// The tables here are written already sorted and with gaps, because complement() and contains()
// use them as they stand.
const Ranges kDigits = {{'0', '9'}};
const Ranges kWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
// WhiteSpace and LineTerminator: the space separators of Unicode 15 and the rest.
const Ranges kSpace = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                       {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                       {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
// A dot matches everything except the four line terminators; no flag here widens it.
const Ranges kDot = complement({{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}});

// Binary properties that a property escape may name, with their aliases.
// clang-format off
constexpr std::array<std::string_view, 98> kBinaryProperties = {
    "ASCII", "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Any", "Assigned", "Bidi_Control", "Bidi_C",
    "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded", "CWCF",
    "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL", "Changes_When_NFKC_Casefolded", "CWKCF",
    "Changes_When_Titlecased", "CWT", "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point", "DI",
    "Deprecated", "Dep", "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic", "ExtPict", "Extender",
    "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext", "Hex_Digit", "Hex", "IDS_Binary_Operator",
    "IDSB", "IDS_Trinary_Operator", "IDST", "ID_Continue", "IDC", "ID_Start", "IDS", "Ideographic", "Ideo",
    "Join_Control", "Join_C", "Logical_Order_Exception", "LOE", "Lowercase", "Lower", "Math",
    "Noncharacter_Code_Point", "NChar", "Pattern_Syntax", "Pat_Syn", "Pattern_White_Space", "Pat_WS",
    "Quotation_Mark", "QMark", "Radical", "Regional_Indicator", "RI", "Sentence_Terminal", "STerm", "Soft_Dotted",
    "SD", "Terminal_Punctuation", "Term", "Unified_Ideograph", "UIdeo", "Uppercase", "Upper", "Variation_Selector",
    "VS", "White_Space", "space", "XID_Continue", "XIDC", "XID_Start", "XIDS"};
// Properties of strings, which only the "v" flag knows.
constexpr std::array<std::string_view, 7> kStringProperties = {
    "Basic_Emoji",           "Emoji_Keycap_Sequence",  "RGI_Emoji_Modifier_Sequence", "RGI_Emoji_Flag_Sequence",
    "RGI_Emoji_Tag_Sequence", "RGI_Emoji_ZWJ_Sequence", "RGI_Emoji"};
// clang-format on

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  // The comparison is exact and case-sensitive, unlike ICU's own name lookup.
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct USetCloser {
  void operator()(USet* s) const { uset_close(s); }
};

// The code points whose property has that value, as sorted, merged ranges.
Ranges ranges_of(UProperty property, int32_t value) {
  // The set is owned by the unique_ptr, so the early return on failure below also closes it.
  std::unique_ptr<USet, USetCloser> set(uset_openEmpty());
  UErrorCode status = U_ZERO_ERROR;
  uset_applyIntPropertyValue(set.get(), property, value, &status);
  Ranges out;
  if (U_FAILURE(status)) return out;
  int32_t count = uset_getRangeCount(set.get());
  for (int32_t i = 0; i < count; ++i) {
    UChar32 lo = 0, hi = 0;
    status = U_ZERO_ERROR;
    // uset_getItem returns 0 for a range of code points and a length for a string item, so strings
    // are left out.
    if (uset_getItem(set.get(), i, &lo, &hi, nullptr, 0, &status) == 0 && U_SUCCESS(status))
      out.emplace_back(static_cast<char32_t>(lo), static_cast<char32_t>(hi));
  }
  return normalized(std::move(out));
}

// A property value named exactly as one of its aliases: the lookup below
// ignores case and underscores, which JavaScript does not.
std::optional<int32_t> exact_value(UProperty property, const std::string& name) {
  int32_t value = u_getPropertyValueEnum(property, name.c_str());
  if (value == UCHAR_INVALID_CODE) return std::nullopt;
  // ICU numbers the kinds of name from 0 (short), 1 (long) upwards. A kind may be absent and come
  // back null, so the loop skips it instead of stopping. "letter" passes the loose lookup above
  // but equals no alias, and is refused.
  for (int choice = 0; choice < 8; ++choice) {
    const char* alias =
        u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    if (alias && name == alias) return value;
  }
  return std::nullopt;
}

// What a class or class escape denotes while it is being parsed. The text of longer strings is not
// kept, only the fact that there are some.
struct ClassSet {
  Ranges ranges;
  bool strings = false;  // holds strings other than single code points
};

bool is_syntax_character(char32_t c) {
  // The range test must precede the cast: U+0124 narrowed to char would become 0x24, a dollar
  // sign.
  return c < 0x80 && std::string_view("^$\\.*+?()[]{}|").find(char(c)) != std::string_view::npos;
}
bool is_hex(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters, so 'F' (0x46) is tested as 'f'
  // (0x66).
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// Call only after is_hex() has accepted c; other characters give meaningless values.
unsigned hex_value(char32_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Recursive descent over the code points with one cursor, i_. Parsing methods return false once an
// error is recorded, and callers pass that straight up, so counters such as depth_ need no repair
// on failure. Constructs that are valid but cannot be matched are noted separately and parsing
// goes on.
class Parser {
 public:
  explicit Parser(const std::u32string& source) : s_(source) {}

  std::expected<Parsed, std::string> run() {
    Parsed out;
    // disjunction() stops at the end or at a ')'. Inside a group the caller consumes that
    // parenthesis; at the top level nobody opened it.
    if (disjunction(out.root) && i_ < s_.size()) fail("unmatched ')'");
    // References wait until the whole pattern is read, since one may precede its group, as in
    // "\1(a)".
    if (error_.empty()) check_references();
    // A syntax error takes precedence over an unsupported construct: "\1(a)[" reports the
    // unterminated class, not the backreference.
    if (!error_.empty()) return std::unexpected(error_ + " at offset " + std::to_string(error_at_));
    if (!unsupported_.empty()) return std::unexpected(unsupported_ + " (not supported here)");
    out.sets = std::move(sets_);
    return out;
  }

 private:
  // Reads past the end give 0, so lookahead needs no bounds checks. A pattern may itself contain
  // U+0000, which is why at_end() is asked wherever the difference matters.
  char32_t peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }
  bool at_end() const { return i_ >= s_.size(); }
  bool at(std::u32string_view text) const {
    // substr() throws if i_ exceeds the size, so the cursor may only step over characters already
    // seen.
    return std::u32string_view(s_).substr(i_).starts_with(text);
  }
  bool fail(const char* message) {
    // The first error wins, so an outer method can add its general message without hiding the
    // precise one from deeper down. The constant false result allows "return condition ||
    // fail(...)".
    if (error_.empty()) {
      error_ = message;
      error_at_ = i_;
    }
    return false;
  }
  void unsupported(const char* what) {
    if (unsupported_.empty()) unsupported_ = what;
  }
  // Groups, lookarounds and classes share this count; each one gives its level back when its
  // closing bracket is consumed.
  bool enter() { return ++depth_ <= kMaxNesting || fail("groups or classes nested too deeply"); }

  Node set_node(Ranges r) {
    // Sets are only ever appended, so an index stored in a node stays valid when the list is moved
    // into the result.
    sets_.push_back(std::move(r));
    Node n;
    n.kind = Node::Kind::Set;
    n.set = static_cast<uint32_t>(sets_.size() - 1);
    return n;
  }

  // ---- Disjunction, Alternative, Term ----

  bool disjunction(Node& out) {
    // Each alternative becomes a Cat node, possibly without kids: "a|" yields a Cat of one set and
    // an empty Cat, which matches the empty string.
    Node choice;
    choice.kind = Node::Kind::Alt;
    while (true) {
      Node sequence;
      sequence.kind = Node::Kind::Cat;
      while (!at_end() && peek() != '|' && peek() != ')') {
        Node term_node;
        if (!term(term_node)) return false;
        sequence.kids.push_back(std::move(term_node));
      }
      choice.kids.push_back(std::move(sequence));
      if (peek() != '|' || at_end()) break;
      ++i_;
    }
    // A lone alternative is unwrapped, so an Alt node has at least two kids.
    out = choice.kids.size() == 1 ? std::move(choice.kids[0]) : std::move(choice);
    return true;
  }

  bool at_quantifier() const {
    return peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{';
  }

  bool assertion(Node::Kind kind, size_t length, Node& out) {
    i_ += length;
    out.kind = kind;
    // No assertion may be repeated in this grammar, so "^*" and "\b{2}" fail here.
    return !at_quantifier() || fail("nothing to repeat");
  }

  bool term(Node& out) {
    if (peek() == '^') return assertion(Node::Kind::Begin, 1, out);
    if (peek() == '$') return assertion(Node::Kind::End, 1, out);
    if (at(U"\\b")) return assertion(Node::Kind::WordBoundary, 2, out);
    if (at(U"\\B")) return assertion(Node::Kind::NotWordBoundary, 2, out);
    // Assertions are tested before atoms because they share openings: group() would read "(?<=" as
    // the start of a capture name, and atom_escape() would refuse "\b".
    bool ahead = at(U"(?=") || at(U"(?!"), behind = at(U"(?<=") || at(U"(?<!");
    if (ahead || behind) return lookaround(behind, out);
    Node single;
    if (!atom(single)) return false;
    return quantifier(std::move(single), out);
  }

  bool lookaround(bool behind, Node& out) {
    out.kind = Node::Kind::Look;
    out.behind = behind;
    // Moves to the '=' or '!', which is the fourth character of "(?<=" but the third of "(?=".
    i_ += behind ? 3 : 2;
    out.negate = peek() == '!';
    ++i_;
    Node inner;
    if (!group_body(inner)) return false;
    out.kids.push_back(std::move(inner));
    return !at_quantifier() || fail("nothing to repeat");
  }

  // After a group's opening: its disjunction and the closing ")".
  bool group_body(Node& out) {
    if (!enter()) return false;
    if (!disjunction(out)) return false;
    // The cursor is at the end, a ')' or an error by now, so anything but ')' means the group was
    // never closed.
    if (peek() != ')' || at_end()) return fail("unterminated group");
    ++i_;
    --depth_;
    return true;
  }

  bool decimal(uint64_t& value) {
    if (!is_digit(peek())) return false;
    value = 0;
    while (is_digit(peek())) {
      uint64_t digit = peek() - '0';
      // Saturates instead of wrapping, and once at UINT64_MAX stays there while the remaining
      // digits are consumed. That value equals Node::kInfinite, so "{2,99999999999999999999}" has
      // no upper bound.
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
      ++i_;
    }
    return true;
  }

  bool quantifier(Node single, Node& out) {
    uint64_t min = 0, max = Node::kInfinite;
    char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++i_;
      min = c == '+' ? 1 : 0;
      if (c == '?') max = 1;
    } else if (c == '{') {
      ++i_;
      if (!decimal(min)) return fail("incomplete quantifier");
      // "{2}" leaves both bounds at 2, "{2,}" makes the upper one infinite, and "{2,5}" then
      // overwrites it with 5.
      max = min;
      if (peek() == ',') {
        ++i_;
        max = Node::kInfinite;
        if (is_digit(peek())) decimal(max);
      }
      if (peek() != '}') return fail("incomplete quantifier");
      ++i_;
      if (min > max) return fail("numbers out of order in {} quantifier");
    } else {
      out = std::move(single);
      return true;
    }
    // Laziness changes which match is preferred, not whether one exists, and only the latter is
    // asked.
    if (peek() == '?') ++i_;  // lazy: the same language
    // A second quantifier has no atom of its own, so "a**" and "a{2}{3}" are refused.
    if (at_quantifier()) return fail("nothing to repeat");
    out.kind = Node::Kind::Repeat;
    out.min = min;
    out.max = max;
    out.kids.push_back(std::move(single));
    return true;
  }

  // ---- Atom ----

  bool atom(Node& out) {
    char32_t c = peek();
    switch (c) {
      case '.':
        ++i_;
        out = set_node(kDot);
        return true;
      case '(':
        return group(out);
      case '[': {
        ClassSet set;
        if (!character_class(set)) return false;
        // Only noted, so that errors later in the pattern are still found; the set built meanwhile
        // holds just the single code points.
        if (set.strings) unsupported("strings in a character class");
        out = set_node(std::move(set.ranges));
        return true;
      }
      case '\\':
        return atom_escape(out);
      case '*':
      case '+':
      case '?':
        return fail("nothing to repeat");
      case '{':
      case '}':
        return fail("lone quantifier brackets");
      case ']':
        return fail("lone ']'");
      default:
        // disjunction() has already ruled out the end, '|' and ')', so this is a literal
        // character.
        ++i_;
        out = set_node({{c, c}});
        return true;
    }
  }

  bool group(Node& out) {
    ++i_;
    if (peek() == '?') {
      if (peek(1) == ':') {
        i_ += 2;
      } else if (peek(1) == '<') {
        i_ += 2;
        std::u32string name;
        if (!group_name(name)) return false;
        if (std::find(names_.begin(), names_.end(), name) != names_.end())
          return fail("duplicate capture group name");
        names_.push_back(std::move(name));
        ++captures_;
      } else {
        return fail("invalid group");
      }
    } else {
      // Named and plain groups both count towards the numbers a reference may use; "(?:" does not.
      // No node records the capture itself, because only the group's body affects whether there is
      // a match.
      ++captures_;
    }
    return group_body(out);
  }

  bool atom_escape(Node& out) {
    ++i_;
    char32_t c = peek();
    if (at_end()) return fail("\\ at end of pattern");
    if (c >= '1' && c <= '9') {
      uint64_t number = 0;
      decimal(number);
      // Keeps the offset just after the digits for check_references(). The node stays Empty, which
      // does no harm because the unsupported note makes run() refuse the pattern.
      references_.push_back({number, i_});
      unsupported("backreferences");
      return true;
    }
    if (c == 'k') {
      ++i_;
      std::u32string name;
      // The comma expression steps over '<' before the name is read. If group_name() fails, its
      // own message was recorded first and stands.
      if (peek() != '<' || (++i_, !group_name(name))) return fail("invalid named reference");
      named_references_.push_back({std::move(name), i_});
      unsupported("backreferences");
      return true;
    }
    ClassSet set;
    if (class_escape(set)) {
      if (set.strings) unsupported("properties of strings");
      out = set_node(std::move(set.ranges));
      return true;
    }
    // class_escape() returns false both for "not mine" and for a malformed property; only the
    // second leaves an error.
    if (!error_.empty()) return false;
    char32_t cp = 0;
    if (!character_escape(cp)) return fail("invalid escape");
    out = set_node({{cp, cp}});
    return true;
  }

  // After "\": the escapes that stand for one code point. False, consuming
  // nothing, for any other.
  bool character_escape(char32_t& cp) {
    char32_t c = peek();
    static constexpr std::u32string_view kControls = U"fnrtv";
    // Parallel to kControls, position by position: 'n' is at index 1 and gives 0x0A. Change both
    // together.
    static constexpr char32_t kControlValues[] = {0x0C, 0x0A, 0x0D, 0x09, 0x0B};
    if (auto k = kControls.find(c); k != std::u32string_view::npos && c != 0) {
      ++i_;
      cp = kControlValues[k];
      return true;
    }
    if (c == 'c') {
      if (!is_ascii_letter(peek(1))) return false;
      // The remainder is the same for either case: 'J' (74) and 'j' (106) both give 10, a line
      // feed.
      cp = peek(1) % 32;
      i_ += 2;
      return true;
    }
    if (c == '0') {
      // "\0" followed by a digit would look like an octal escape, which this grammar does not
      // have.
      if (is_digit(peek(1))) return false;
      ++i_;
      cp = 0;
      return true;
    }
    if (c == 'x') {
      if (!is_hex(peek(1)) || !is_hex(peek(2))) return false;
      cp = hex_value(peek(1)) * 16 + hex_value(peek(2));
      i_ += 3;
      return true;
    }
    if (c == 'u') return unicode_escape(cp);
    if (is_syntax_character(c) || c == '/') {
      ++i_;
      cp = c;
      return true;
    }
    return false;
  }

  bool hex4(size_t at, char32_t& value) const {
    value = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Positions are relative to the cursor, which does not move; the caller advances only after
      // success.
      char32_t h = peek(at + k);
      if (!is_hex(h)) return false;
      value = value * 16 + hex_value(h);
    }
    return true;
  }

  // "u" then four hex digits (a surrogate pair written as two escapes is one
  // code point) or "{" hex digits "}".
  bool unicode_escape(char32_t& cp) {
    if (peek(1) == '{') {
      // k counts from the 'u', so the digits begin at 2. For "u{1F600}" the loop ends with k = 7
      // at the '}', and the cursor moves by 8.
      size_t k = 2;
      char32_t value = 0;
      while (is_hex(peek(k))) {
        value = value * 16 + hex_value(peek(k));
        // Checked after every digit, so value cannot overflow however many digits follow; leading
        // zeros are accepted.
        if (value > kMaxCodePoint) return false;
        ++k;
      }
      if (k == 2 || peek(k) != '}') return false;
      cp = value;
      i_ += k + 1;
      return true;
    }
    if (!hex4(1, cp)) return false;
    i_ += 5;
    char32_t trail = 0;
    // A high surrogate joins a following low one: D83D then DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Without a partner it stays as it is, and since decode_utf8() never produces
    // surrogates, its set matches nothing in a subject.
    if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && peek(1) == 'u' && hex4(2, trail) &&
        trail >= 0xDC00 && trail <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (trail - 0xDC00);
      i_ += 6;
    }
    return true;
  }

  // After "<": an identifier name, then ">".
  bool group_name(std::u32string& name) {
    while (peek() != '>') {
      if (at_end()) return fail("invalid capture group name");
      char32_t cp = peek();
      if (cp == '\\') {
        // unicode_escape() expects the cursor on the 'u', not on the backslash.
        ++i_;
        if (peek() != 'u' || !unicode_escape(cp)) return fail("invalid capture group name");
      } else {
        ++i_;
      }
      bool start =
          cp == '$' || cp == '_' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
      bool part = start || cp == 0x200C || cp == 0x200D ||
                  u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
      // The first character must be able to start an identifier; later ones may also be digits,
      // combining marks or the two joiners.
      if (!(name.empty() ? start : part)) return fail("invalid capture group name");
      name.push_back(cp);
    }
    ++i_;
    return !name.empty() || fail("invalid capture group name");
  }

  void check_references() {
    for (const auto& [number, at] : references_) {
      if (number > captures_) {
        // fail() reports the cursor's position, so it is moved back to where the reference was
        // read.
        i_ = at;
        fail("invalid escape");
        return;
      }
    }
    for (const auto& [name, at] : named_references_) {
      if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
        i_ = at;
        fail("invalid named capture referenced");
        return;
      }
    }
  }

  // ---- classes ----

  // At "\": \d \D \s \S \w \W \p{..} \P{..}. False with no error for another escape.
  bool class_escape(ClassSet& out) {
    char32_t c = peek();
    const Ranges* base = c == 'd' || c == 'D'   ? &kDigits
                         : c == 's' || c == 'S' ? &kSpace
                         : c == 'w' || c == 'W' ? &kWord
                                                : nullptr;
    if (base) {
      ++i_;
      // Small letters sort above capitals, so this tells "\d" from its negation "\D".
      out.ranges = (c >= 'a') ? *base : complement(*base);
      return true;
    }
    // From here on the escape is a property escape, and every false comes with an error recorded.
    if (c != 'p' && c != 'P') return false;
    bool negate = c == 'P';
    ++i_;
    if (peek() != '{') return fail("invalid property name");
    ++i_;
    std::string name, value;
    bool has_value = false;
    while (peek() != '}') {
      char32_t ch = peek();
      if (at_end() || ch >= 0x80) return fail("invalid property name");
      // Only the first '=' separates name from value; a second one falls through to the error.
      // Digits are accepted in the value alone.
      if (ch == '=' && !has_value)
        has_value = true;
      else if (is_ascii_letter(ch) || ch == '_' || (has_value && is_digit(ch)))
        (has_value ? value : name) += char(ch);
      else
        return fail("invalid property name");
      ++i_;
    }
    ++i_;
    if (!property(name, value, has_value, out)) return fail("invalid property name");
    // The complement of a set of strings is not a set of code points, so "\P" is refused for those
    // properties.
    if (out.strings && negate) return fail("invalid property name");
    if (negate) out.ranges = complement(out.ranges);
    return true;
  }

  bool property(const std::string& name, const std::string& value, bool has_value, ClassSet& out) {
    if (has_value) {
      if (value.empty()) return false;
      if (name == "General_Category" || name == "gc") {
        // The mask property also knows grouped categories: "L" covers all the letter categories,
        // which the plain category property cannot express.
        auto mask = exact_value(UCHAR_GENERAL_CATEGORY_MASK, value);
        if (mask) out.ranges = ranges_of(UCHAR_GENERAL_CATEGORY_MASK, *mask);
        return mask.has_value();
      }
      bool extensions = name == "Script_Extensions" || name == "scx";
      if (!extensions && name != "Script" && name != "sc") return false;
      // Both properties take the same script names, so the lookup is shared and only the set built
      // from it differs.
      auto script = exact_value(UCHAR_SCRIPT, value);
      if (script) out.ranges = ranges_of(extensions ? UCHAR_SCRIPT_EXTENSIONS : UCHAR_SCRIPT, *script);
      return script.has_value();
    }
    if (name.empty()) return false;
    // A name without '=' is tried as a general category first, so "\p{Lu}" means the same as
    // "\p{gc=Lu}".
    if (auto mask = exact_value(UCHAR_GENERAL_CATEGORY_MASK, name)) {
      out.ranges = ranges_of(UCHAR_GENERAL_CATEGORY_MASK, *mask);
      return true;
    }
    if (listed(kStringProperties, name)) {
      out.strings = true;
      return true;
    }
    // Must precede u_getPropertyEnum() below, which matches loosely and would accept spellings
    // JavaScript refuses.
    if (!listed(kBinaryProperties, name)) return false;
    // These three are computed here; the others are ICU binary properties, for which the value 1
    // means true.
    if (name == "Any")
      out.ranges = {{0, kMaxCodePoint}};
    else if (name == "ASCII")
      out.ranges = {{0, 0x7F}};
    else if (name == "Assigned")
      out.ranges = complement(ranges_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK));
    else
      out.ranges = ranges_of(u_getPropertyEnum(name.c_str()), 1);
    return true;
  }

  // At "[": a class with union, intersection ("&&") or subtraction ("--").
  bool character_class(ClassSet& out) {
    ++i_;
    bool negate = peek() == '^';
    if (negate) ++i_;
    if (!enter()) return false;
    // "[]" skips this and stays empty, matching nothing, so "[^]" becomes every code point.
    if (peek() != ']') {
      bool range = false;
      if (!class_item(out, true, range)) return false;
      // The first operand decides the form of the class: an operator directly after it starts a
      // chain, anything else makes the class a union, and the two cannot mix without nested
      // brackets.
      if (at(U"&&") || at(U"--")) {
        // An operand may not be a bare range: "[a-z&&b]" is refused, while "[[a-z]&&b]" is
        // accepted.
        if (range) return fail("invalid set operation in character class");
        if (!class_operation(out)) return false;
      } else {
        while (peek() != ']' && !at_end()) {
          if (at(U"&&") || at(U"--")) return fail("invalid set operation in character class");
          ClassSet item;
          if (!class_item(item, true, range)) return false;
          out.ranges = united(out.ranges, item.ranges);
          out.strings = out.strings || item.strings;
        }
      }
    }
    if (at_end()) return fail("unterminated character class");
    ++i_;
    --depth_;
    // This is a JavaScript error, so it is raised here and not left to the milder unsupported
    // note.
    if (negate && out.strings) return fail("negated character class may contain strings");
    if (negate) out.ranges = complement(out.ranges);
    return true;
  }

  // After a first operand: a chain of one operator and operands.
  bool class_operation(ClassSet& out) {
    bool intersect = at(U"&&");
    std::u32string_view op = intersect ? U"&&" : U"--";
    // Only the operator seen first continues the chain, applied left to right. In "[a&&b--c]" the
    // loop stops at "--", and the check for ']' below refuses it.
    while (at(op)) {
      i_ += 2;
      if (intersect && peek() == '&') return fail("invalid character in character class");
      ClassSet operand;
      bool range = false;
      if (!class_item(operand, false, range)) return false;
      // Subtraction is intersection with the complement: a-z minus b becomes a-z with {0-a,
      // c-0x10FFFF}, which leaves a and c-z.
      out.ranges = intersect ? intersection(out.ranges, operand.ranges)
                             : intersection(out.ranges, complement(operand.ranges));
      // Strings are refused later anyway; whether any remain does not matter.
      out.strings = intersect ? out.strings && operand.strings : out.strings;
    }
    if (peek() != ']') return fail("invalid set operation in character class");
    return true;
  }

  // A nested class, a class escape, "\q{...}", a character, or (when allowed)
  // a range of two characters.
  bool class_item(ClassSet& out, bool allow_range, bool& range) {
    // The caller reuses this flag from item to item, so it must be cleared on every path.
    range = false;
    if (at_end()) return fail("unterminated character class");
    if (peek() == '[') return character_class(out);
    if (peek() == '\\' && (peek(1) == 'q')) return class_strings(out);
    if (peek() == '\\') {
      ++i_;
      if (class_escape(out)) return true;
      // Puts the backslash back so that class_character() sees the escape from its start.
      --i_;
      if (!error_.empty()) return false;
    }
    char32_t lo = 0;
    if (!class_character(lo)) return false;
    out.ranges = {{lo, lo}};
    // A '-' followed by another '-' is the subtraction operator, not a range, and is left for the
    // caller.
    if (!allow_range || peek() != '-' || peek(1) == '-') return true;
    ++i_;
    char32_t hi = 0;
    // The upper end must be a single character too, so "[a-\d]" fails as an invalid escape.
    if (!class_character(hi)) return false;
    if (lo > hi) return fail("range out of order in character class");
    out.ranges = {{lo, hi}};
    range = true;
    return true;
  }

  bool class_character(char32_t& cp) {
    if (at_end()) return fail("unterminated character class");
    char32_t c = peek();
    if (c == '\\') {
      ++i_;
      char32_t n = peek();
      // Punctuation that may be escaped only inside a class; outside, character_escape() refuses
      // "\-" and "\&".
      if (n != 0 && std::u32string_view(U"&-!#%,:;<=>@`~").find(n) != std::u32string_view::npos) {
        ++i_;
        cp = n;
        return true;
      }
      // Inside a class "\b" is a backspace; outside, term() takes it as a word boundary.
      if (n == 'b') {
        ++i_;
        cp = 0x08;
        return true;
      }
      return character_escape(cp) || fail("invalid escape");
    }
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos)
      return fail("invalid character in character class");
    // Doubled punctuation is reserved in this mode, so "[!!]" is refused though "[!]" is fine;
    // writing it escaped avoids the rule.
    if (peek(1) == c &&
        std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos)
      return fail("invalid set operation in character class");
    ++i_;
    cp = c;
    return true;
  }

  // At "\q": "{" strings separated by "|" "}". Single code points join the
  // set; any other string marks the class as holding strings.
  bool class_strings(ClassSet& out) {
    i_ += 2;
    if (peek() != '{') return fail("invalid escape");
    ++i_;
    while (true) {
      size_t length = 0;
      char32_t cp = 0, first = 0;
      // Only an unescaped '|' or '}' ends a string, since class_character() consumes escapes
      // whole.
      while (peek() != '|' && peek() != '}') {
        if (at_end() || !class_character(cp)) return fail("invalid class string disjunction");
        if (length++ == 0) first = cp;
      }
      // In "\q{abc|d|}" only "d" joins the ranges; "abc" and the empty last string have lengths 3
      // and 0 and set the flag.
      if (length == 1)
        out.ranges = united(out.ranges, {{first, first}});
      else
        out.strings = true;
      if (peek() == '}') break;
      ++i_;
    }
    ++i_;
    return true;
  }

  // A reference, so the source text must outlive the parser.
  const std::u32string& s_;
  size_t i_ = 0, depth_ = 0;
  uint64_t captures_ = 0;
  std::vector<std::u32string> names_;
  // Each reference is paired with the offset to report if no such group turns up.
  std::vector<std::pair<uint64_t, size_t>> references_;
  std::vector<std::pair<std::u32string, size_t>> named_references_;
  std::vector<Ranges> sets_;
  std::string error_, unsupported_;
  size_t error_at_ = 0;
};

}  // namespace

std::expected<Parsed, std::string> parse(const std::u32string& source) {
  // The temporary parser is gone before source is, and the result holds its own copies of
  // everything.
  return Parser(source).run();
}

}  // namespace url::regexp
