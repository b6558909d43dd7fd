#include <gtest/gtest.h>

#include "framework/framework.hpp"

namespace {

struct Valid {
  const char* text;
  uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, ParsesAndPrintsBackUnchanged) {
  const Valid cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
      {"1.2.3-0.3.7", 1, 2, 3, "0.3.7", ""},
      {"1.2.3-x-y-z.--", 1, 2, 3, "x-y-z.--", ""},
      {"1.2.3+build.007", 1, 2, 3, "", "build.007"},
      {"1.2.3-rc.1+exp.sha.5114f85", 1, 2, 3, "rc.1", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3-117B344092BD", 1, 0, 0, "", "21AF26D3-117B344092BD"},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
  };
  for (const Valid& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = fw::SemVer::parse(c.text);
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, (fw::SemVer{c.major, c.minor, c.patch, c.pre, c.build}));
    EXPECT_EQ(version->to_string(), c.text);
  }
}

TEST(SemVer, RejectsMalformedText) {
  const char* cases[] = {
      "",         "1",        "1.0",      "1.0.0.0",  "01.0.0",   "1.01.0",   "1.0.01",   "v1.0.0",
      " 1.0.0",   "1.0.0 ",   "1.0.0-",   "1.0.0+",   "1.0.0-a..b", "1.0.0-01", "1.0.0+a_b", "1.0.0-é",
      "-1.0.0",   "1.-0.0",   "1..0",     "1.0.0-+b", "18446744073709551616.0.0", "1.0.x",
  };
  for (const char* text : cases) EXPECT_FALSE(fw::SemVer::parse(text)) << text;
}

}  // namespace
