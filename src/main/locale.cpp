// Locale rules for the title and the boot language. The two rules differ on
// purpose: the title honours LANGUAGE, trims white space and knows the "C" and
// "POSIX" locales; the boot language reads the raw values of LC_ALL,
// LC_MESSAGES and LANG and accepts any two-byte code.
#include "locale.hpp"

#include <glib.h>

#include <array>
#include <cstdlib>

namespace velto {
namespace {

constexpr std::array<const char*, 3> kLocaleVariables = {"LC_ALL", "LC_MESSAGES", "LANG"};
constexpr std::array<std::string_view, 5> kPersianCodes = {"fa", "fas", "per", "pes", "prs"};

// A value that is absent or not valid UTF-8 counts as unset.
std::optional<std::string> utf8_variable(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) return std::nullopt;
  return value;
}

// Unicode White_Space.
bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Trims white space at both ends of valid UTF-8.
std::string_view trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

// The part before the first "_", ".", "-" or "@".
std::string_view language_part(std::string_view text) { return text.substr(0, text.find_first_of("_.-@")); }

// Full Unicode lower-case mapping, independent of the process locale (no
// Turkic or Lithuanian tailoring). It differs from the simple per-character
// mapping only in U+0130 and in the final-sigma rule; the latter cannot turn a
// result into one of two bytes, so it is left out.
std::string unicode_lower(std::string_view text) {
  std::string lower;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == 0x0130) {
      lower += "i\u0307";
      continue;
    }
    char buffer[6];
    lower.append(buffer, static_cast<size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buffer)));
  }
  return lower;
}

std::optional<std::string> locale_text(const EnvLookup& env) {
  for (const char* name : kLocaleVariables) {
    std::optional<std::string> value = utf8_variable(env, name);
    if (!value) continue;
    std::string_view trimmed = trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

bool is_c_locale(std::string_view text) { return text == "C" || text == "POSIX" || text.starts_with("C."); }

// The first LANGUAGE entry that is not blank, trimmed.
std::optional<std::string> first_language(const EnvLookup& env) {
  std::optional<std::string> value = utf8_variable(env, "LANGUAGE");
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view piece = trim(rest.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

bool is_persian_locale(std::string_view text) {
  // Trimming needs valid UTF-8; a text that is not can name no Persian code.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  std::string code(language_part(trim(text)));
  if (code.empty()) return false;
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view persian : kPersianCodes)
    if (code == persian) return true;
  return false;
}

std::string ui_language_and_title(const EnvLookup& env) {
  std::optional<std::string> locale = locale_text(env);
  if (!locale || is_c_locale(*locale)) return std::string(ENGLISH_TITLE);
  std::string tested = first_language(env).value_or(*locale);
  return std::string(is_persian_locale(tested) ? PERSIAN_TITLE : ENGLISH_TITLE);
}

std::string ui_language_and_title() { return ui_language_and_title(process_environment()); }

std::string boot_language(const EnvLookup& env) {
  for (const char* name : kLocaleVariables) {
    std::optional<std::string> value = utf8_variable(env, name);
    if (!value) continue;
    std::string code = unicode_lower(language_part(*value));
    if (code.size() == 2) return code;
  }
  return {};
}

std::string boot_language() { return boot_language(process_environment()); }

}  // namespace velto
