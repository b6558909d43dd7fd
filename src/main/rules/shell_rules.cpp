#include "velto/shell_rules.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velto::rules {
namespace {

constexpr std::string_view kSignoutFlag = "--velto-signout";
constexpr std::string_view kStateFlag = "--velto-signin-state";

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// One UTF-8 sequence at the front of text. Our inputs are valid UTF-8 (JSON
// strings, checked arguments); a stray byte still decodes, as U+FFFD, so no
// input can stall a loop.
Decoded decode_one(std::string_view text) {
  const auto first = static_cast<unsigned char>(text.front());
  if (first < 0x80) return {first, 1};
  const auto len = std::min<std::size_t>(text.size(), 4);
  const gunichar cp = g_utf8_get_char_validated(text.data(), static_cast<gssize>(len));
  if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) return {0xFFFD, 1};
  const char* next = g_utf8_next_char(text.data());
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(next - text.data())};
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Shown as itself: every character except controls, format characters,
// surrogates, private-use and unassigned code points, and separators other
// than the ASCII space. Marks (GLib's Mn, Mc and Me, standing for the
// grapheme-extending characters) are escaped too, since they would fuse with
// the quote or backslash in front of them.
bool needs_unicode_escape(char32_t c) {
  if (c == ' ') return false;
  const auto u = static_cast<gunichar>(c);
  switch (g_unichar_type(u)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return g_unichar_ismark(u);
  }
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

// ------------------------------------------------------------ start-up

SigninFlags find_signin_flags(std::span<const std::string> args) {
  SigninFlags flags;
  flags.signout = std::ranges::find(args, kSignoutFlag) != args.end();
  flags.state = std::ranges::find(args, kStateFlag) != args.end();
  return flags;
}

bool on_platform_host(const url::Url& candidate, const url::Url& platform) {
  return candidate.scheme() == "https" && candidate.has_host() &&
         candidate.host() == platform.host();
}

std::string choose_start_address(std::span<const std::string> args, std::string_view start_url) {
  if (args.size() < 2) return std::string(start_url);
  const auto platform = url::parse(start_url);
  const auto candidate = url::parse(args[1]);
  if (platform && candidate && on_platform_host(*candidate, *platform)) return args[1];
  return std::string(start_url);
}

// ------------------------------------------------------------ setup

std::string quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto [c, len] = decode_one(text);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        // "\0" before a digit would read as an octal escape: another character, or a
        // syntax error in strict code.
        out += text.size() > 1 && text[1] >= '0' && text[1] <= '9' ? "\\u{0}" : "\\0";
        break;
      default:
        if (needs_unicode_escape(c)) {
          append_unicode_escape(out, c);
        } else {
          // Re-encoded rather than copied, so a stray byte leaves as U+FFFD.
          char utf8[6];
          out.append(utf8,
                     static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), utf8)));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view bridge_script) {
  std::string script = "window.__VL_PANEL_URL=" + quote_literal(start_address) + ";\n";
  script += "window.__VL_BOOT_LANG=" + quote_literal(boot_language) + ";\n";
  script += bridge_script;
  return script;
}

std::string panel_init_script(std::string_view panel_address, std::string_view bridge_script) {
  std::string script = "window.__VL_PANEL_URL=" + quote_literal(panel_address) + ";\n";
  script += bridge_script;
  return script;
}

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

std::optional<std::string> permission_host(std::string_view start_address) {
  if (!begins_with_http(start_address)) return std::nullopt;
  const auto parsed = url::parse(start_address);
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return std::nullopt;
  return std::string(parsed->host());
}

// ------------------------------------------------------------ speech

float to_speech_rate(double value) {
  // Converting a double beyond float's range is undefined; such rates mean
  // "as fast" or "as slow as possible", which the clamp below then gives.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::string speech_rate_arg(float rate) {
  const float r = std::min(std::max(rate, 0.1f), 2.0f);
  const float v = (r - 1.0f) * 100.0f;
  const long n = std::lround(v);  // halves away from zero
  return std::to_string(n);
}

std::string speech_lang_arg(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string cut_speech_text(std::string_view text) {
  std::size_t bytes = 0;
  for (std::size_t count = 0; count < kSpeechTextLimit && bytes < text.size(); ++count)
    bytes += decode_one(text.substr(bytes)).len;
  return std::string(text.substr(0, bytes));
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = decode_one(text);
    if (!is_white_space(c)) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::vector<std::string> speak_args(std::string_view text, const std::optional<std::string>& lang,
                                    float rate) {
  std::vector<std::string> args{"-r", speech_rate_arg(rate)};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(speech_lang_arg(*lang));
  }
  // Ends option parsing, so a text that begins with a dash is still spoken.
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

// ------------------------------------------------------------ windows

std::optional<WindowOp> parse_window_op(std::string_view op) {
  static constexpr std::pair<std::string_view, WindowOp> kOps[] = {
      {"size", WindowOp::Size},
      {"close", WindowOp::Close},
      {"front", WindowOp::Front},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
  };
  for (const auto& [name, value] : kOps)
    if (name == op) return value;
  return std::nullopt;
}

namespace {
Size clamp_size(std::optional<double> width, std::optional<double> height, Size min, Size max) {
  const double w = std::min(std::max(width.value_or(1280), min.width), max.width);
  const double h = std::min(std::max(height.value_or(800), min.height), max.height);
  return {w, h};
}
}  // namespace

Size control_size(std::optional<double> width, std::optional<double> height) {
  return clamp_size(width, height, {320, 240}, {7680, 4320});
}

Size panel_size(std::optional<double> width, std::optional<double> height) {
  return clamp_size(width, height, {480, 360}, {7680, 4320});
}

std::string panel_label(const std::optional<std::string>& label) {
  constexpr std::size_t kMaxLabel = 48;
  std::string kept;
  if (label) {
    // Bytes of multi-byte UTF-8 sequences are never ASCII, so a byte walk keeps
    // exactly the allowed characters.
    for (char c : *label) {
      if (kept.size() == kMaxLabel) break;
      if (is_label_char(c)) kept += c;
    }
  }
  return kept.empty() ? std::string(kDefaultPanelLabel) : kept;
}

std::string panel_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(kDefaultPanelTitle);
}

}  // namespace velto::rules
