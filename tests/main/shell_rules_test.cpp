#include "velto/shell_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::rules {
namespace {

constexpr std::string_view kStart = "https://app.velto.ir/app/carepane?standalone=1&sv=1.0.0.10";

TEST(StartAddress, OnlyTheFirstArgumentOnThePlatformHostIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string start(kStart);
  const Case cases[] = {
      {"no argument", {"velto-carepane"}, start},
      {"other path and query",
       {"p", "https://app.velto.ir/app/other?x=1#f"},
       "https://app.velto.ir/app/other?x=1#f"},
      {"explicit port", {"p", "https://app.velto.ir:8443/x"}, "https://app.velto.ir:8443/x"},
      {"upper-case host kept as written",
       {"p", "https://APP.Velto.IR/Path"},
       "https://APP.Velto.IR/Path"},
      {"upper-case scheme in first place", {"p", "HTTPS://app.velto.ir/"}, "HTTPS://app.velto.ir/"},
      {"user information", {"p", "https://u:pw@app.velto.ir/"}, "https://u:pw@app.velto.ir/"},
      {"plain http", {"p", "http://app.velto.ir/app/carepane"}, start},
      {"other host", {"p", "https://other.example/"}, start},
      {"parent domain", {"p", "https://velto.ir/"}, start},
      {"sibling subdomain", {"p", "https://kemo.velto.ir/"}, start},
      {"bare host name", {"p", "app.velto.ir"}, start},
      {"relative path", {"p", "/app/carepane"}, start},
      {"flag-like argument", {"p", "--velto-signout=1"}, start},
      {"second position ignored", {"p", "x", "https://app.velto.ir/other"}, start},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_start_address(c.args, kStart), c.expected) << c.name;
}

TEST(StartAddress, SigninFlagsCountOnlyAsWholeArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool signout, state;
  };
  const Case cases[] = {
      {"none", {"p", "https://app.velto.ir/"}, false, false},
      {"signout first", {"p", "--velto-signout"}, true, false},
      {"state in third place", {"p", "x", "--velto-signin-state"}, false, true},
      {"both, any order", {"p", "--velto-signin-state", "y", "--velto-signout"}, true, true},
      {"with a value", {"p", "--velto-signout=now"}, false, false},
      {"with more letters", {"p", "--velto-signin-stateful"}, false, false},
      {"only a part", {"p", "--velto-sign"}, false, false},
  };
  for (const auto& c : cases) {
    const auto flags = find_signin_flags(c.args);
    EXPECT_EQ(flags.signout, c.signout) << c.name;
    EXPECT_EQ(flags.state, c.state) << c.name;
    EXPECT_EQ(flags.any(), c.signout || c.state) << c.name;
  }
}

TEST(Prelude, QuotedLiteralEscapes) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain address", "https://app.velto.ir/a?b=1&c", R"("https://app.velto.ir/a?b=1&c")"},
      {"backslash and quotes", R"(a\b"c'd)", R"("a\\b\"c'd")"},
      {"tab cr lf", "a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"nul", std::string("a\0b", 3), R"("a\0b")"},
      {"nul before a digit is no octal escape", std::string("a\0" "7\0", 4), R"("a\u{0}7\0")"},
      {"other control characters", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"printable non-ASCII kept", "کارپین é", "\"کارپین é\""},
      {"combining mark escaped", "e\u0301", R"("e\u{301}")"},
      {"zero-width space escaped", "a\u200bb", R"("a\u{200b}b")"},
      {"separators escaped", "a\u2028b\u00a0c", R"("a\u{2028}b\u{a0}c")"},
      {"stray byte becomes a replacement character",
       "a\xff"
       "b",
       "\"a\uFFFD"
       "b\""},
      {"private use escaped", "\ue000", R"("\u{e000}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_literal(c.text), c.expected) << c.name;
}

TEST(Prelude, MainAndPanelScripts) {
  EXPECT_EQ(main_init_script("https://app.velto.ir/x", "fa", "BRIDGE();"),
            "window.__VL_PANEL_URL=\"https://app.velto.ir/x\";\n"
            "window.__VL_BOOT_LANG=\"fa\";\n"
            "BRIDGE();");
  EXPECT_EQ(main_init_script("s", "", ""),
            "window.__VL_PANEL_URL=\"s\";\nwindow.__VL_BOOT_LANG=\"\";\n");
  EXPECT_EQ(panel_init_script("https://app.velto.ir/", "B"),
            "window.__VL_PANEL_URL=\"https://app.velto.ir/\";\nB");

  // A hostile start address still gives one statement per line.
  const std::string script = main_init_script("https://app.velto.ir/\";alert(1)//\n\\", "en", "");
  EXPECT_EQ(script,
            "window.__VL_PANEL_URL=\"https://app.velto.ir/\\\";alert(1)//\\n\\\\\";\n"
            "window.__VL_BOOT_LANG=\"en\";\n");
}

TEST(Setup, WindowAddressAndPermissionHost) {
  struct Case {
    const char* start;
    bool http;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://app.velto.ir/app/carepane", true, "app.velto.ir"},
      {"https://APP.velto.ir:8443/", true, "app.velto.ir"},
      {"http://app.velto.ir/", true, "app.velto.ir"},
      {"httpx:opaque", true, std::nullopt},
      {"htt", false, std::nullopt},
      {"index.html", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(begins_with_http(c.start), c.http) << c.start;
    EXPECT_EQ(permission_host(c.start), c.host) << c.start;
  }
}

TEST(Speech, RateArgument) {
  struct Case {
    double rate;
    const char* expected;
  };
  const Case cases[] = {
      {1.0, "0"}, {0.5, "-50"}, {1.5, "50"},    {2.0, "100"},  {7, "100"},     {0.1, "-90"},
      {0, "-90"}, {-3, "-90"},  {0.333, "-67"}, {0.994, "-1"}, {1e300, "100"}, {-1e300, "-90"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(speech_rate_arg(to_speech_rate(c.rate)), c.expected) << c.rate;
}

TEST(Speech, LanguageArgument) {
  struct Case {
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {{"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"},        {"", ""},
                        {"-IR", ""},     {"_x", ""},      {"zh-Hant_TW", "zh"}};
  for (const auto& c : cases) EXPECT_EQ(speech_lang_arg(c.lang), c.expected) << c.lang;
}

TEST(Speech, TextIsCutAtFourHundredCharacters) {
  EXPECT_EQ(cut_speech_text(std::string(500, 'a')), std::string(400, 'a'));
  EXPECT_EQ(cut_speech_text("short"), "short");
  std::string persian;
  for (int i = 0; i < 450; ++i) persian += "س";  // two bytes each
  EXPECT_EQ(cut_speech_text(persian), persian.substr(0, 800));
}

TEST(Speech, BlankTexts) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\u00a0\u3000"));
  EXPECT_FALSE(is_blank("  a  "));
  EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is not White_Space
}

TEST(Speech, SpeakingArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(speak_args(" -x hello ", std::nullopt, 1.0f), (Args{"-r", "0", "--", " -x hello "}));
  EXPECT_EQ(speak_args("t", std::string("fa-IR"), 0.5f),
            (Args{"-r", "-50", "-l", "fa", "--", "t"}));
  EXPECT_EQ(speak_args("t", std::string(""), 2.0f), (Args{"-r", "100", "-l", "", "--", "t"}));
}

TEST(Windows, OpsAreComparedExactly) {
  EXPECT_EQ(parse_window_op("size"), WindowOp::Size);
  EXPECT_EQ(parse_window_op("frameless"), WindowOp::Frameless);
  EXPECT_EQ(parse_window_op("fullscreen"), WindowOp::Fullscreen);
  for (const char* op : {"SIZE", "Close", " front", "unmaximize", "minimize", ""})
    EXPECT_FALSE(parse_window_op(op).has_value()) << op;
}

TEST(Windows, SizesAreClamped) {
  struct Case {
    const char* name;
    std::optional<double> w, h;
    Size control, panel;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, {1280, 800}, {1280, 800}},
      {"tiny and huge", 100, 100000, {320, 4320}, {480, 4320}},
      {"fractions kept", 1000.5, 600.25, {1000.5, 600.25}, {1000.5, 600.25}},
      {"between the minimums", 300, 300, {320, 300}, {480, 360}},
      {"wide", 9000, 5000, {7680, 4320}, {7680, 4320}},
      {"negative", -5, -5, {320, 240}, {480, 360}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_size(c.w, c.h), c.control) << c.name;
    EXPECT_EQ(panel_size(c.w, c.h), c.panel) << c.name;
  }
}

TEST(Windows, PanelLabels) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::string expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "velto-game"},
      {"empty", "", "velto-game"},
      {"punctuation only", "!!! ...", "velto-game"},
      {"space and bang dropped", "ve lto!x", "veltox"},
      {"allowed kept", "velto-battle_1", "velto-battle_1"},
      {"non-ASCII dropped", "ولتوab", "ab"},
      {"first 48 of 60", std::string(60, 'k'), std::string(48, 'k')},
      {"48 kept after dropped ones", "!!" + std::string(50, 'z'), std::string(48, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_label(c.label), c.expected) << c.name;
  EXPECT_EQ(panel_title(std::nullopt), "ولتو");
  EXPECT_EQ(panel_title(std::string()), "");
  EXPECT_EQ(panel_title(std::string("T")), "T");
}

}  // namespace
}  // namespace velto::rules
