// The shell's text rules on any bytes. The input split at NUL bytes is an
// argument vector for the start-address choice and the sign-in flags; the
// whole input, and its pieces, go through the prelude's string literal (read
// back by a JavaScript string-literal reader, it must be well formed and give
// back the input), the speech text cut (a prefix of at most 400 characters,
// never ending inside a character) and the panel label rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"
#include "velto/build_settings.hpp"
#include "velto/shell_rules.hpp"
#include "oracle.hpp"

namespace {

using fuzz_oracle::decode_strict;
using fuzz_oracle::fail;

namespace rules = velto::rules;

// ---------------------------------------------------------------- UTF-8

// Code points and the byte length of each; a byte that starts no
// well-formed sequence stands for itself as U+FFFD.
struct Decoded {
  std::vector<char32_t> points;
  std::vector<size_t> lengths;
  bool well_formed = true;
};

Decoded decode_lossy(std::string_view s) {
  Decoded d;
  while (!s.empty()) {
    auto one = decode_strict(s);
    if (!one) d.well_formed = false;
    const auto [cp, len] = one.value_or(std::pair{char32_t(0xFFFD), size_t(1)});
    d.points.push_back(cp);
    d.lengths.push_back(len);
    s.remove_prefix(len);
  }
  return d;
}

std::u16string utf16(const std::vector<char32_t>& points) {
  std::u16string out;
  for (char32_t cp : points) {
    if (cp < 0x10000) {
      out += char16_t(cp);
    } else {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// ---------------------------------------------------------------- JavaScript

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one double-quoted string literal at the front of text as a strict-mode
// JavaScript engine would; its value in UTF-16 code units and the bytes it
// took, or nothing when it is no well-formed literal. Legacy octal escapes
// ("\01", "\8") and line continuations count as not well formed.
std::optional<std::pair<std::u16string, size_t>> read_literal(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::u16string value;
  size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return std::pair{value, i + 1};
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      auto one = decode_strict(text.substr(i));
      if (!one) return std::nullopt;  // an engine reads the script as UTF-8 text
      value += utf16({one->first});
      i += one->second;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case 'b':
        value += u'\b';
        break;
      case 'f':
        value += u'\f';
        break;
      case 'n':
        value += u'\n';
        break;
      case 'r':
        value += u'\r';
        break;
      case 't':
        value += u'\t';
        break;
      case 'v':
        value += u'\v';
        break;
      case '0':
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') return std::nullopt;
        value += u'\0';
        break;
      case 'x': {
        if (i + 2 > text.size() || hex_value(text[i]) < 0 || hex_value(text[i + 1]) < 0)
          return std::nullopt;
        value += char16_t(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
        i += 2;
        break;
      }
      case 'u': {
        char32_t cp = 0;
        if (i < text.size() && text[i] == '{') {
          size_t digits = 0;
          for (++i; i < text.size() && text[i] != '}'; ++i, ++digits) {
            if (hex_value(text[i]) < 0) return std::nullopt;
            cp = cp * 16 + char32_t(hex_value(text[i]));
            if (cp > 0x10FFFF) return std::nullopt;
          }
          if (i == text.size() || digits == 0) return std::nullopt;
          ++i;
          value += cp >= 0x10000 ? utf16({cp}) : std::u16string(1, char16_t(cp));
        } else {
          if (i + 4 > text.size()) return std::nullopt;
          for (size_t k = 0; k < 4; ++k) {
            if (hex_value(text[i + k]) < 0) return std::nullopt;
            cp = cp * 16 + char32_t(hex_value(text[i + k]));
          }
          i += 4;
          value += char16_t(cp);
        }
        break;
      }
      default:
        if ((e >= '1' && e <= '9') || e == '\n' || e == '\r') return std::nullopt;
        // Any other character stands for itself.
        auto one = decode_strict(text.substr(i - 1));
        if (!one) return std::nullopt;
        if (one->first == 0x2028 || one->first == 0x2029) return std::nullopt;
        value += utf16({one->first});
        i += one->second - 1;
    }
  }
  return std::nullopt;
}

void check_literal(std::string_view text) {
  const std::string literal = rules::quote_literal(text);
  const auto read = read_literal(literal);
  if (!read || read->second != literal.size()) fail("not one well-formed string literal", literal);
  if (read->first != utf16(decode_lossy(text).points))
    fail("literal does not read back as the text", text);
}

// The prelude: each value in a literal, each line ended by ";" and a line feed.
void check_prelude(std::string_view address, std::string_view language) {
  const std::string script = rules::main_init_script(address, language, "BRIDGE");
  std::string_view rest = script;
  for (auto [name, value] : {std::pair{"window.__VL_PANEL_URL=", address},
                             std::pair{"window.__VL_BOOT_LANG=", language}}) {
    if (!rest.starts_with(name)) fail("prelude line does not start with its global", script);
    rest.remove_prefix(std::string_view(name).size());
    const auto read = read_literal(rest);
    if (!read || read->first != utf16(decode_lossy(value).points))
      fail("prelude value does not read back", script);
    rest.remove_prefix(read->second);
    if (!rest.starts_with(";\n"))
      fail("prelude line is not ended by a semicolon and a line feed", script);
    rest.remove_prefix(2);
  }
  if (rest != "BRIDGE") fail("bridge script not appended unchanged", script);
}

// ---------------------------------------------------------------- speech, labels

void check_speech_cut(std::string_view text) {
  const std::string cut = rules::cut_speech_text(text);
  if (!text.starts_with(cut)) fail("speech cut is not a prefix", text);
  const Decoded all = decode_lossy(text), kept = decode_lossy(cut);
  if (kept.points.size() > rules::kSpeechTextLimit) fail("speech cut over the limit", text);
  if (all.well_formed) {
    size_t want = 0;
    for (size_t i = 0; i < std::min(all.lengths.size(), rules::kSpeechTextLimit); ++i)
      want += all.lengths[i];
    if (cut.size() != want || !kept.well_formed)
      fail("speech cut not at the limit's character boundary", text);
  }
  const auto args = rules::speak_args(text, std::nullopt, 1.0f);
  if (args.size() < 2 || args.back() != text || args[args.size() - 2] != "--")
    fail("spoken text not after --", text);
}

void check_label(std::string_view text) {
  std::string want;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (ok && want.size() < 48) want += c;
  }
  if (want.empty()) want = rules::kDefaultPanelLabel;
  if (rules::panel_label(std::string(text)) != want)
    fail("panel label differs from its rule", text);
}

// ---------------------------------------------------------------- start-up

void check_start_address(const std::vector<std::string>& args) {
  const std::string_view start = velto::START_URL;
  const std::string chosen = rules::choose_start_address(args, start);
  bool platform_address = false;
  if (args.size() >= 2) {
    const auto candidate = url::parse(args[1]);
    const auto platform = url::parse(start);
    platform_address = candidate && platform && candidate->scheme() == "https" &&
                       candidate->has_host() && candidate->host() == platform->host();
  }
  if (chosen != (platform_address ? args[1] : std::string(start)))
    fail("start address chosen against the rule", chosen);
  if (args.size() > 2) {
    const std::vector<std::string> first_two(args.begin(), args.begin() + 2);
    if (rules::choose_start_address(first_two, start) != chosen)
      fail("a later argument changed the choice", chosen);
  }
  const auto flags = rules::find_signin_flags(args);
  if (flags.signout != (std::ranges::find(args, "--velto-signout") != args.end()) ||
      flags.state != (std::ranges::find(args, "--velto-signin-state") != args.end()))
    fail("sign-in flags found against the rule", chosen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  check_start_address(args);
  check_literal(text);
  check_prelude(args[0], args.size() > 1 ? args[1] : "");
  check_speech_cut(text);
  check_label(text);
  return 0;
}
