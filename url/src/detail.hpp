#pragma once
// Internal helpers shared by the parser, the host parser and the pattern compiler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace url::detail {

enum class EncodeSet : uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends c, percent-encoded when it is in set (bytes above 0x7E always are).
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);
// input without ASCII tabs and newlines, which the URL parser ignores; storage
// holds the copy when one is needed.
std::string_view without_tab_newline(std::string_view input, std::string& storage);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Default port of a special scheme; absent for file and non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialised
};
// Host parser: absent on failure.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace url::detail
