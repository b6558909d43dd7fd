// The part-list matcher against the regular expression the URL Pattern
// Standard generates for the same parts, over every short value of a small
// alphabet; long addresses, which a backtracking regex engine cannot take; and
// the automaton's work, counted, against the bound it states.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pattern_detail.hpp"
#include "regexp.hpp"
#include "url/url.hpp"

namespace {

using url::pattern::Options;

std::vector<std::string> all_values(const std::string& alphabet, size_t max_length) {
  std::vector<std::string> out{""};
  for (size_t begin = 0, length = 0; length < max_length; ++length) {
    size_t end = out.size();
    for (size_t i = begin; i < end; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    begin = end;
  }
  return out;
}

TEST(PatternMatcher, AgreesWithTheGeneratedRegularExpression) {
  struct Case {
    const char* pattern;
    Options options;
  };
  const Options path{"/", "/"}, host{".", ""}, plain{"", ""};
  const Case cases[] = {
      {"*", plain},          {"/*", path},           {"/a/:x", path},      {"/a/:x?", path},
      {"/a/:x+", path},      {"/a/:x*", path},       {"/:x/:y", path},     {"/a{/b}?", path},
      {"/a{/b}*", path},     {"{/b}+", path},        {"/(a|b)+", path},    {"/a/(b*)", path},
      {"*.a", host},         {":x.a", host},         {"a.*", host},        {"{:x.}*a", host},
      {"a", plain},          {"{a}?", plain},         {"(ab?)*", plain},    {":x", plain},
      {"{a:x}+", plain},     {"/a*", path},          {"*/*", path},        {"/:x(a.)?", path},
  };
  const auto values = all_values("ab/.", 6);
  auto identity = [](std::string_view v) { return std::optional<std::string>(std::string(v)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto parts = url::pattern::parse_pattern_string(c.pattern, c.options, identity);
    ASSERT_TRUE(parts);
    std::regex re(url::pattern::generate_regexp(*parts, c.options), std::regex::ECMAScript);
    auto component = url::pattern::make_component(*parts, c.options);
    ASSERT_TRUE(component);
    for (const auto& v : values)
      ASSERT_EQ(url::pattern::matches(*component, v), std::regex_match(v, re)) << "value \"" << v << "\"";
  }
}

TEST(PatternMatcher, LongAddressesAreMatchedWithoutExhaustingTheStack) {
  const std::string long_path(1 << 20, 'a');
  auto origin = url::Pattern::compile_access("https://app.velto.ir");
  auto subdomains = url::Pattern::compile_access("https://*.velto.ir");
  ASSERT_TRUE(origin && subdomains);
  EXPECT_TRUE(origin->test("https://app.velto.ir/" + long_path + "?" + long_path + "#" + long_path));
  EXPECT_TRUE(subdomains->test("https://" + std::string(1 << 16, 'x') + ".velto.ir/" + long_path));
  EXPECT_FALSE(subdomains->test("https://" + std::string(1 << 16, 'x') + ".evil.example/"));
  auto groups = url::Pattern::compile("https://example.com/:a/:b*");
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->test("https://example.com/x/" + long_path));
}

// Optional regexp groups in a row used to make the matcher try every end of
// every group at every start: 300 "a" took seconds, 1,000 over a minute.
TEST(PatternMatcher, WorkStaysWithinTheStatedBound) {
  const Options path{"/", "/"};
  auto identity = [](std::string_view v) { return std::optional<std::string>(std::string(v)); };
  std::string longest = "/";  // 2,047 characters of optional groups and a final "q"
  while (longest.size() + 5 < 2048) longest += "(a*)?";
  longest += "q";
  const std::string as = "/" + std::string(8191, 'a');
  struct Case {
    std::string pattern, value;
    bool matches;
  };
  const Case cases[] = {
      {"/:a(a*)?:b(a*)?:c(a*)?:d(a*)?q", as, false},
      {"/:a(a*)?:b(a*)?:c(a*)?:d(a*)?q", as.substr(0, 8191) + "q", true},
      {longest, as, false},
      {longest, as.substr(0, 8191) + "q", true},
      {"/((?:(?:a*)*)*(?=a*b)(?<!b)b)", as, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    ASSERT_LE(c.pattern.size(), 2048u);
    ASSERT_EQ(c.value.size(), 8192u);
    auto parts = url::pattern::parse_pattern_string(c.pattern, path, identity);
    ASSERT_TRUE(parts);
    auto component = url::pattern::make_component(*parts, path);
    ASSERT_TRUE(component) << component.error();
    ASSERT_TRUE(component->regex);
    uint64_t steps = 0;
    EXPECT_EQ(url::pattern::matches(*component, c.value, &steps), c.matches);
    const uint64_t bound = component->regex->step_bound(c.value.size());
    EXPECT_LE(bound, (c.value.size() + 1) * url::regexp::kMaxInstructions);
    EXPECT_GT(steps, 0u);
    EXPECT_LE(steps, bound);
  }
  // The same through the public interface, on a whole address.
  auto p = url::Pattern::compile("https://a.velto.ir/:a(a*)?:b(a*)?:c(a*)?:d(a*)?q");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->test("https://a.velto.ir" + as));
  EXPECT_TRUE(p->test("https://a.velto.ir" + as.substr(0, 8191) + "q"));
}

}  // namespace
