// Percent-encoding sets and percent-decoding.
#include <array>

#include "detail.hpp"

namespace url::detail {

namespace {

// Decides which bytes a URL component must carry percent-encoded, and encodes and decodes text.
// in_set_slow holds the rules, kEncodeTable works them out at compile time, and both
// append_encoded overloads ask that table through in_encode_set. percent_decode goes the other way
// and needs no set. Two plain look-ups answer questions about a scheme.
constexpr bool in_set_slow(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return fragment;
    case EncodeSet::Query: return query;
    case EncodeSet::SpecialQuery: return query || c == '\'';
    case EncodeSet::Path: return path;
    case EncodeSet::Userinfo: return userinfo;
    case EncodeSet::Component: return userinfo || c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
  }
  return false;
}

// One bit per encode set for every byte, so the parser's inner loop is a table look-up.
constexpr std::array<uint8_t, 256> kEncodeTable = [] {
  // The seven sets fit the eight bits of an entry. The loop below takes Component as the last set,
  // so a set added after it would be left out of the table.
  std::array<uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c)
    for (unsigned set = 0; set <= static_cast<unsigned>(EncodeSet::Component); ++set)
      if (in_set_slow(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) table[c] |= 1u << set;
  return table;
}();

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) { return (kEncodeTable[c] >> static_cast<unsigned>(set)) & 1u; }

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// Copies each stretch that needs no encoding in one append. With the Path set "a b" goes out as
// "a", then "%20", then "b"; run marks where the next stretch starts.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!in_encode_set(static_cast<unsigned char>(text[i]), set)) continue;
    out.append(text, run, i - run);
    append_encoded(out, static_cast<unsigned char>(text[i]), set);
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto value = [](unsigned char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is, so "%4" stays "%4". Decoding is a
    // single pass: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace url::detail
