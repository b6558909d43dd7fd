#pragma once
// The shell's UI language, decided from the locale environment: the window
// title (Persian or English) and the two-byte boot language handed to the page.
// Pure functions of the environment; nothing is stored.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Looks up an environment variable; nothing when it is absent. Values are raw
// bytes: the rules below treat one that is not valid UTF-8 as unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
EnvLookup process_environment();

inline constexpr std::string_view PERSIAN_TITLE = "\u06a9\u0627\u0631\u067e\u06cc\u0646";
inline constexpr std::string_view ENGLISH_TITLE = "Care Pane";

// The window title: Persian when LANGUAGE (first non-blank entry) or else the
// locale text (first non-blank of LC_ALL, LC_MESSAGES, LANG) names Persian; a
// "C" or "POSIX" locale, or none, is English.
std::string ui_language_and_title();
std::string ui_language_and_title(const EnvLookup& env);

// Whether one locale or language text ("fa_IR.UTF-8", "pes-IR") names Persian.
bool is_persian_locale(std::string_view text);

// The language code for the page: the first of LC_ALL, LC_MESSAGES, LANG whose
// part before "_", ".", "-" or "@", lower-cased, is exactly two bytes; else "".
std::string boot_language();
std::string boot_language(const EnvLookup& env);

}  // namespace velto
