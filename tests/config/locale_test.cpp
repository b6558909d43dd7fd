#include <gtest/gtest.h>

#include <map>
#include <string>

#include "locale.hpp"

namespace {

using Env = std::map<std::string, std::string>;

velto::EnvLookup lookup(const Env& env) {
  return [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

const std::string kPersian = "\u06a9\u0627\u0631\u067e\u06cc\u0646";
const std::string kEnglish = "Care Pane";

struct Row {
  const char* name;
  Env env;
  std::string title;
  std::string boot;
};

// Title and boot language read the same variables by different rules, so each
// row checks both.
const Row kRows[] = {
    {"nothing set", {}, kEnglish, ""},
    {"only LANG Persian", {{"LANG", "fa_IR.UTF-8"}}, kPersian, "fa"},
    {"first LANGUAGE entry wins", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, kPersian, "en"},
    {"LANGUAGE English over Persian LANG", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en"}}, kEnglish, "fa"},
    {"C locale ignores LANGUAGE", {{"LC_ALL", "C"}, {"LANG", "fa_IR"}, {"LANGUAGE", "fa"}}, kEnglish, "fa"},
    {"C.UTF-8 locale", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}}, kEnglish, ""},
    {"POSIX in LC_MESSAGES", {{"LC_MESSAGES", "POSIX"}, {"LANG", "fa_IR"}, {"LANGUAGE", "fa"}}, kEnglish, "fa"},
    {"C rule is case-sensitive", {{"LANG", "c"}, {"LANGUAGE", "fa"}}, kPersian, ""},
    {"C rule applies after trimming", {{"LC_ALL", " C "}, {"LANGUAGE", "fa"}}, kEnglish, ""},
    {"three-letter code", {{"LANG", "fas"}}, kPersian, ""},
    {"leading blank", {{"LANG", " fa_IR"}}, kPersian, ""},
    {"trailing line feed", {{"LANG", "fa_IR\n"}}, kPersian, "fa"},
    {"ideographic space is white space", {{"LANG", "\u3000fa_IR"}}, kPersian, ""},
    {"empty LC_ALL passed over", {{"LC_ALL", ""}, {"LANG", "fa_IR"}}, kPersian, "fa"},
    {"blank LC_ALL passed over", {{"LC_ALL", "  \t"}, {"LANG", "fa_IR"}}, kPersian, "fa"},
    {"boot language trims nothing", {{"LC_ALL", "  "}, {"LANG", "fa_IR"}}, kPersian, "  "},
    {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "en_GB"}, {"LC_MESSAGES", "fa_IR"}}, kEnglish, "en"},
    {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, kPersian, "fa"},
    {"empty LANGUAGE pieces skipped", {{"LANGUAGE", ":fa"}, {"LANG", "en_US"}}, kPersian, "en"},
    {"blank LANGUAGE pieces skipped", {{"LANGUAGE", "\u00a0: fa\u00a0:en"}, {"LANG", "en_US"}}, kPersian, "en"},
    {"all LANGUAGE pieces blank", {{"LANGUAGE", ": :"}, {"LANG", "fa_IR"}}, kPersian, "fa"},
    {"LANGUAGE without a locale", {{"LANGUAGE", "fa"}}, kEnglish, ""},
    {"variant and modifier", {{"LANG", "prs_AF@latin"}}, kPersian, ""},
    {"dash separator", {{"LANG", "fa-IR"}}, kPersian, "fa"},
    {"modifier right after the code", {{"LANG", "fa@cjknarrow"}}, kPersian, "fa"},
    {"boot language lower-cased", {{"LANG", "DE_de"}}, kEnglish, "de"},
    {"empty code before the separator", {{"LANG", ".fa"}}, kEnglish, ""},
    // U+0130 lower-cases to two characters, so "İx" is four bytes, not "ix".
    {"full lower-case mapping", {{"LC_MESSAGES", "\u0130x"}, {"LANG", "en_US"}}, kEnglish, "en"},
    // The ohm sign (three bytes) lower-cases to a two-byte omega.
    {"lower-casing changes the length", {{"LANG", "\u2126"}}, kEnglish, "\u03c9"},
    {"invalid UTF-8 is unset", {{"LC_ALL", "fa\xff"}, {"LANG", "en_US"}}, kEnglish, "en"},
    {"overlong encoding is unset", {{"LC_ALL", "fa\xc0\xaf"}, {"LANG", "en_US"}}, kEnglish, "en"},
    {"invalid LANGUAGE is unset", {{"LANGUAGE", "fa\xed\xa0\x80"}, {"LANG", "en_US"}}, kEnglish, "en"},
};

TEST(Locale, TitleAndBootLanguage) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(velto::ui_language_and_title(lookup(row.env)), row.title);
    EXPECT_EQ(velto::boot_language(lookup(row.env)), row.boot);
  }
}

TEST(Locale, PersianCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"fa_IR.UTF-8", true}, {"FA", true},    {"fas", true},        {"pes-IR", true},  {"prs_AF@latin", true},
      {"Per", true},         {" fa\t", true}, {"fa.UTF-8", true},   {"far", false},    {"f", false},
      {"fa1", false},        {"persian", false}, {"", false},       {" ", false},      {"_fa", false},
      {"en_US", false},      {"\uff46\uff41", false},  // full-width letters are not folded
  };
  for (auto [text, persian] : cases) EXPECT_EQ(velto::is_persian_locale(text), persian) << text;
}

TEST(Locale, ProcessEnvironmentReadsTheRealVariables) {
  ::setenv("VELTO_LOCALE_TEST_VALUE", "fa_IR", 1);
  ::unsetenv("VELTO_LOCALE_TEST_ABSENT");
  velto::EnvLookup env = velto::process_environment();
  EXPECT_EQ(env("VELTO_LOCALE_TEST_VALUE"), "fa_IR");
  EXPECT_EQ(env("VELTO_LOCALE_TEST_ABSENT"), std::nullopt);
}

}  // namespace
