// Regexp groups of URL patterns: refused where JavaScript's RegExp with the
// "v" flag throws, accepted where it does not (save the forms said to be
// unsupported), and matched as JavaScript matches them. Where node is on the
// machine, the same tables are put to it, with each expression composed as the
// URL Pattern Standard composes a component's expression.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pattern_detail.hpp"
#include "regexp.hpp"
#include "url/url.hpp"

namespace {

// Valid must compile. Invalid is refused here and by JavaScript. Unsupported is accepted by
// JavaScript but refused here, so the library's test counts it as a refusal and node's test as an
// acceptance.
enum class Syntax { Valid, Invalid, Unsupported };

struct SyntaxCase {
  const char* group;  // the regexp group's body in "https://app.velto.ir/x/(<group>)"
  Syntax expected;
};

// Both syntax tests walk this one table. The added parentheses are capture group 1, so "\\1"
// refers to an existing group while "\\2" refers to none. Strings of several characters may stand
// in a class but not in a negated one, hence "[\\q{abc}]" is Unsupported and "[^\\q{ab}]" Invalid.
// The last row would expand to 1000 * 1000 copies of "a".
const SyntaxCase kSyntax[] = {
    // Quantifiers
    {".***,", Syntax::Invalid},
    {"e???", Syntax::Invalid},
    {"a**", Syntax::Invalid},
    {"a{2}{3}", Syntax::Invalid},
    {"a{1}??", Syntax::Invalid},
    {"a{2,1}", Syntax::Invalid},
    {"a{,2}", Syntax::Invalid},
    {"a{", Syntax::Invalid},
    {"a}", Syntax::Invalid},
    {"]", Syntax::Invalid},
    {"^*", Syntax::Invalid},
    {"\\b+", Syntax::Invalid},
    {"(?=a)*", Syntax::Invalid},
    {"(?<=a)?", Syntax::Invalid},
    {"a{1,2}?b+?c*?", Syntax::Valid},
    {"a{3}", Syntax::Valid},
    {"a{2,}", Syntax::Valid},
    // Escapes
    {"\\k", Syntax::Invalid},
    {"\\-", Syntax::Invalid},
    {"\\H", Syntax::Invalid},
    {"\\a", Syntax::Invalid},
    {"\\c1", Syntax::Invalid},
    {"\\00", Syntax::Invalid},
    {"\\x4", Syntax::Invalid},
    {"\\u{110000}", Syntax::Invalid},
    {"\\u{}", Syntax::Invalid},
    {"\\2", Syntax::Invalid},
    {"\\cA\\0\\x41\\u0041\\u{1F600}\\uD83D\\uDE00", Syntax::Valid},
    {"\\^\\$\\.\\*\\+\\?\\/\\[\\]\\{\\}\\|\\\\", Syntax::Valid},
    {"\\f\\n\\r\\t\\v\\d\\D\\s\\S\\w\\W", Syntax::Valid},
    // Unicode properties
    {"\\p{L}+", Syntax::Valid},
    {"\\p{Letter}\\p{Lu}\\p{gc=Nd}\\p{General_Category=Decimal_Number}", Syntax::Valid},
    {"\\p{Script=Greek}\\p{sc=Latn}\\p{scx=Cyrl}\\p{Script_Extensions=Arabic}", Syntax::Valid},
    {"\\p{Any}\\p{ASCII}\\p{Assigned}\\p{Alpha}\\p{White_Space}\\p{Emoji}\\P{L}", Syntax::Valid},
    {"\\p{letter}", Syntax::Invalid},
    {"\\p{Script=greek}", Syntax::Invalid},
    {"\\p{Hyphen}", Syntax::Invalid},
    {"\\p{L", Syntax::Invalid},
    {"\\p{}", Syntax::Invalid},
    {"\\p{gc=}", Syntax::Invalid},
    {"\\pL", Syntax::Invalid},
    {"\\P{RGI_Emoji}", Syntax::Invalid},
    {"[^\\p{RGI_Emoji}]", Syntax::Invalid},
    {"\\p{RGI_Emoji}", Syntax::Unsupported},
    // Classes and set operations
    {"[a-z]", Syntax::Valid},
    {"[a&&b]", Syntax::Valid},
    {"[\\w--\\d]", Syntax::Valid},
    {"[[a-z]--[aeiou]]", Syntax::Valid},
    {"[\\p{L}&&\\p{ASCII}]", Syntax::Valid},
    {"[\\q{a|b}]", Syntax::Valid},
    {"[^\\q{a}]", Syntax::Valid},
    {"[\\&\\-\\!]", Syntax::Valid},
    {"[]", Syntax::Valid},
    {"[^]", Syntax::Valid},
    {"[a-]", Syntax::Invalid},
    {"[-a]", Syntax::Invalid},
    {"[ab&&c]", Syntax::Invalid},
    {"[a&&&b]", Syntax::Invalid},
    {"[&&a]", Syntax::Invalid},
    {"[a&&b--c]", Syntax::Invalid},
    {"[\\d-z]", Syntax::Invalid},
    {"[z-a]", Syntax::Invalid},
    {"[a!!b]", Syntax::Invalid},
    {"[..]", Syntax::Invalid},
    {"[{]", Syntax::Invalid},
    {"[^\\q{ab}]", Syntax::Invalid},
    {"[a", Syntax::Invalid},
    {"[\\q{abc}]", Syntax::Unsupported},
    // Groups, names and references
    {"(?:a|b)", Syntax::Valid},
    {"(?<n>a)", Syntax::Valid},
    {"(?<$n_1>a)(?<\\u0062>b)", Syntax::Valid},
    {"(?<n>a)(?<n>b)", Syntax::Invalid},
    {"(?<1n>a)", Syntax::Invalid},
    {"(?<>a)", Syntax::Invalid},
    {"(?i:a)", Syntax::Invalid},
    {"(?a)", Syntax::Invalid},
    {"(?<n>a)\\k<m>", Syntax::Invalid},
    {"(?<n>a)\\k<n>", Syntax::Unsupported},
    {"a\\1", Syntax::Unsupported},  // the pattern's own group
    // Assertions
    {"(?=a)(?!b)(?<=c)(?<!d)", Syntax::Valid},
    {"^a$\\b\\B", Syntax::Valid},
    // Sizes: counted repetition is expanded
    {"a{1000}", Syntax::Valid},
    {"(?:a{1000}){1000}", Syntax::Unsupported},
};

// The "/x/" before the group places it in the pathname, the component that each refusal must then
// name.
std::string whole_pattern(const SyntaxCase& c) {
  return std::string("https://app.velto.ir/x/(") + c.group + ")";
}

// The pathname's expression as the Standard composes it.
std::string composed_pathname(const SyntaxCase& c) {
  // The pathname's delimiter and prefix are both "/", so these must stay as they are for the
  // expression to be the one a real path gets.
  const url::pattern::Options path{"/", "/"};
  // Takes the place of the percent-encoding step; the fixed text "/x/" needs no encoding.
  auto identity = [](std::string_view v) { return std::optional<std::string>(std::string(v)); };
  auto parts =
      url::pattern::parse_pattern_string(std::string("/x/(") + c.group + ")", path, identity);
  // Empty means the text could not be split into parts. An Invalid body must still give an
  // expression, since it is node that has to reject it.
  return parts ? url::pattern::generate_regexp(*parts, path) : std::string();
}

// The shell returns a non-zero status when it cannot find node, so a missing program and a failing
// one both count as absent.
bool node_present() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Hands node a list of [source, subject] pairs; a null subject asks only
// whether the source compiles. Answers true, false, or "error" per pair.
nlohmann::json ask_node(const nlohmann::json& pairs) {
  // ctest runs each test as its own process, side by side.
  const std::string path =
      testing::TempDir() + "url_regexp_node_" + std::to_string(getpid()) + ".json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(path) << pairs.dump();
  // The script sits in single quotes for the shell, so it must contain none itself. With -e there
  // is no script name, which makes the file path argv[1]. Each pair has its own try, so one source
  // that throws yields "error" and the others are still answered.
  const std::string command =
      "node -e 'const p = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
      "console.log(JSON.stringify(p.map(([r, s]) => { try { const re = new RegExp(r, \"v\");"
      " return s === null ? true : re.test(s); } catch (e) { return \"error\"; } })))' " +
      path;
  // If the pipe cannot be opened, text stays empty and the parse below reports the failure.
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  // The answer is one line that may be longer than the buffer; fgets then returns it in pieces,
  // which the loop joins.
  char buffer[4096];
  while (out && fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) pclose(out);
  std::remove(path.c_str());
  // With exceptions turned off, bad or empty output gives a discarded value. It is not an array,
  // so the callers' assertion fails instead of the parse throwing.
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(PatternRegexp, GroupsAreCheckedAsJavaScriptChecksTheVFlag) {
  for (const SyntaxCase& c : kSyntax) {
    SCOPED_TRACE(whole_pattern(c));
    auto p = url::Pattern::try_compile(whole_pattern(c));
    EXPECT_EQ(p.has_value(), c.expected == Syntax::Valid);
    // An error exists only when compiling failed, so a compiled pattern has nothing more to check.
    if (p) continue;
    EXPECT_NE(p.error().find("pathname"), std::string::npos) << p.error();
    // Compares two truths, so the phrase must appear for Unsupported rows and must be absent for
    // Invalid ones.
    EXPECT_EQ(p.error().find("not supported here") != std::string::npos,
              c.expected == Syntax::Unsupported)
        << p.error();
  }
}

TEST(PatternRegexp, NodeAgreesWithTheSyntaxTable) {
  // The skip also returns from the test, and the run shows it as skipped and not as passed.
  if (!node_present()) GTEST_SKIP() << "node is not installed";
  nlohmann::json pairs = nlohmann::json::array();
  for (const SyntaxCase& c : kSyntax) {
    ASSERT_FALSE(composed_pathname(c).empty()) << c.group;
    // The null subject asks node only to compile. Since pairs is an array, the braces append a
    // two-element array.
    pairs.push_back({composed_pathname(c), nullptr});
  }
  nlohmann::json answers = ask_node(pairs);
  // Answers are matched to rows by position, so the count has to agree before any is read.
  ASSERT_TRUE(answers.is_array() && answers.size() == pairs.size()) << answers.dump();
  // An "error" answer is not equal to true, so it reads as a refusal. Unsupported rows must come
  // back true here: node accepts "[\\q{abc}]" although the library does not.
  for (size_t k = 0; k < std::size(kSyntax); ++k)
    EXPECT_EQ(answers[k] == true, kSyntax[k].expected != Syntax::Invalid)
        << kSyntax[k].group << " as " << pairs[k][0];
}

// The source is a bare expression and not a pattern's group; nothing anchors it, so rows that need
// the whole subject write "^" and "$" themselves.
struct MatchCase {
  const char* source;
  const char* subject;
  bool matches;
};

// In "(?<!\\$)\\b\\d+" on "cost $42" the "\\b" matters: without it the search could start at "2",
// which has no "$" before it. For "(?<=(?<!x)a)b" on "xab" the "a" is found, but the "x" before it
// fails the inner assertion. An emoji is one character to ".", also when the source spells it as a
// surrogate pair.
const MatchCase kMatches[] = {
    {"^\\p{L}+$", "caf\u00e9", true},
    {"^\\p{L}+$", "ab1", false},
    {"^\\p{Script=Greek}+$", "\u03b1\u03b2", true},
    {"^\\p{sc=Greek}$", "a", false},
    {"^[\\p{L}--\\p{Ll}]$", "A", true},
    {"^[\\p{L}--\\p{Ll}]$", "a", false},
    {"^\\P{L}$", "1", true},
    {"^[\\w&&[^_]]+$", "a_b", false},
    {"^.$", "\U0001F600", true},
    {"^[\\q{x|y}a-c]+$", "xbyc", true},
    {"^\\u{1F600}$", "\U0001F600", true},
    {"^\\uD83D\\uDE00$", "\U0001F600", true},
    {"^(?:ab|a)(?:c|bc)$", "abc", true},
    {"^(a*)*b$", "aaaa", false},
    {"^(?:a|ab)*c$", "abababac", true},
    {"^a{2,3}$", "aaaa", false},
    {"^a{2,3}$", "aaa", true},
    {"^(?:a?){5}a{5}$", "aaaaa", true},
    {"\\bfoo\\b", "a foo b", true},
    {"\\bfoo\\b", "afoo", false},
    {"\\Boo", "foo", true},
    {"^(?=.*b)(?!.*c).*$", "abd", true},
    {"^(?=.*b)(?!.*c).*$", "abc", false},
    {"(?<=\\$)\\d+", "cost $42", true},
    {"(?<!\\$)\\b\\d+", "cost $42", false},
    {"^(?:(?<=a)b|c)+$", "cb", false},
    {"a(?=b(?=c))", "abc", true},
    {"a(?=b(?=c))", "abd", false},
    {"(?<=(?<!x)a)b", "xab", false},
    {"(?<=(?<!x)a)b", "yab", true},
    {"^[^]$", "\n", true},
    {"^.$", "\n", false},
    {"^[]$", "", false},
    {"^\\s\\S$", "\u3000x", true},
};

TEST(PatternRegexp, MatchesAsJavaScriptMatches) {
  for (const MatchCase& c : kMatches) {
    SCOPED_TRACE(std::string(c.source) + " on " + c.subject);
    // Goes straight to the regexp engine, so no pattern parsing or added anchors can affect the
    // result.
    auto re = url::regexp::Regex::compile(c.source);
    ASSERT_TRUE(re) << re.error();
    EXPECT_EQ(re->search(c.subject), c.matches);
  }
}

TEST(PatternRegexp, NodeAgreesWithTheMatchTable) {
  if (!node_present()) GTEST_SKIP() << "node is not installed";
  nlohmann::json pairs = nlohmann::json::array();
  for (const MatchCase& c : kMatches) pairs.push_back({c.source, c.subject});
  nlohmann::json answers = ask_node(pairs);
  ASSERT_TRUE(answers.is_array() && answers.size() == pairs.size()) << answers.dump();
  // Compares with the expected value directly, so an "error" from node fails the row whichever
  // result was expected.
  for (size_t k = 0; k < std::size(kMatches); ++k)
    EXPECT_EQ(answers[k], kMatches[k].matches)
        << kMatches[k].source << " on " << kMatches[k].subject;
}

TEST(PatternRegexp, PropertyEscapesInWholePatterns) {
  // The parentheses after ":page" replace the default segment match. The expression must cover the
  // whole segment: "hello" fails at its first letter and "He1lo" at the digit.
  auto p = url::Pattern::try_compile("https://app.velto.ir/:page(\\p{Lu}\\p{Ll}+)");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->test("https://app.velto.ir/Hello"));
  EXPECT_FALSE(p->test("https://app.velto.ir/hello"));
  EXPECT_FALSE(p->test("https://app.velto.ir/He1lo"));
}

// "https:(.***,)" puts its group in the hostname; it used to be accepted and
// then keep a backtracking engine busy for minutes on any address.
TEST(PatternRegexp, RefusalsSayWhichComponentAndWhy) {
  // In ".***" the first star repeats the dot, and the second follows a quantifier, which cannot
  // itself be repeated.
  auto host = url::Pattern::try_compile_access("https:(.***,)");
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().find("hostname"), std::string::npos) << host.error();
  EXPECT_NE(host.error().find("nothing to repeat"), std::string::npos) << host.error();
  EXPECT_FALSE(url::Pattern::compile("https:(.***,)"));
  // "\\H" is not an escape under the "v" flag; placed in the scheme, it shows that the component
  // named follows the group's position.
  auto scheme = url::Pattern::try_compile("(\\H)://velto.ir");
  ASSERT_FALSE(scheme);
  EXPECT_NE(scheme.error().find("protocol"), std::string::npos) << scheme.error();
}

// Parsing recurses per nesting level, so depth is capped rather than left to the stack.
TEST(PatternRegexp, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
  // Wraps a single "a" in depth non-capturing groups, so nested(2) holds "((?:(?:a)))" after the
  // slash, and the depth is the only thing that varies.
  auto nested = [](size_t depth) {
    std::string group;
    for (size_t k = 0; k < depth; ++k) group += "(?:";
    group += "a";
    for (size_t k = 0; k < depth; ++k) group += ")";
    return "https://app.velto.ir/(" + group + ")";
  };
  // Sets a floor for the cap: 200 levels must still compile.
  EXPECT_TRUE(url::Pattern::try_compile(nested(200)));
  auto deep = url::Pattern::try_compile(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nested too deeply"), std::string::npos) << deep.error();
  // Under the "v" flag classes nest too, so they need a depth limit as well. The brackets balance,
  // and checking the message shows that depth and not syntax caused the refusal.
  auto classes = url::regexp::Regex::compile(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(classes);
  EXPECT_NE(classes.error().find("nested too deeply"), std::string::npos) << classes.error();
}

}  // namespace
