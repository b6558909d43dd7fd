// The part-list matcher against the regular expression the URL Pattern
// Standard generates for the same parts, over every short value of a small
// alphabet; and long addresses, which a backtracking regex engine cannot take.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pattern_detail.hpp"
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

}  // namespace
