#include <gtest/gtest.h>

#include "json_body.hpp"
#include "json_bound/json_bound.hpp"

namespace {

using fw::Json;

// Whatever path a body takes, the outcome is the general parser's.
TEST(JsonBody, AgreesWithTheGeneralParser) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string large = R"({"data":")" + std::string(1 << 20, 'Q') + R"(=="})";
  const char* cases[] = {
      R"({})", R"( { "a" : 1 , "b" : [ true , false , null ] } )", R"({"s":"tab\tquote\"slash\/back\\"})",
      R"({"u":"\u00e9\ud83d\ude00"})", "{\"raw\":\"\xc3\xa9\"}", R"({"n":[0,-0,1.5,-1,1e3,18446744073709551615,18446744073709551616,-9223372036854775808]})",
      R"({"dup":1,"dup":2})", R"("just a string")", "42", "null",
      // not JSON
      "", "{", R"({"a":1,})", R"({"a":01})", R"({"a":1} x)", "{\"ctl\":\"a\x01\"}", "{\"bad\":\"\xff\"}",
      R"({"a":.5})", R"({"a":1.})", R"({"a":-})", R"({'a':1})", R"([1 2])", R"({"a" 1})", R"(tru)", R"("\x")",
  };
  std::vector<std::string> inputs(std::begin(cases), std::end(cases));
  inputs.push_back(deep);
  inputs.push_back(large);
  for (const auto& input : inputs) {
    Json expected = Json::parse(input, nullptr, false);
    Json got = fw::detail::parse_json_body(input);
    EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << input.substr(0, 80);
    if (!expected.is_discarded()) {
      EXPECT_EQ(got, expected) << input.substr(0, 80);
      EXPECT_EQ(got.dump(), expected.dump()) << input.substr(0, 80);  // same number kinds too
    }
  }
}

// A body given up to the parser may lend its buffer to one long string
// member; the value must still be the general parser's, whichever member of
// several, repeated or nested, is long, and a refused body must stay intact.
TEST(JsonBody, TakingABodyGivesTheGeneralParsersValue) {
  const std::string big(200 * 1024, 'Q');
  const std::string other(70 * 1024, 'R');
  const std::string cases[] = {
      R"({"data":")" + big + R"("})",
      R"( { "a" : 1 , "data" : ")" + big + R"(" , "z" : [true] } )",
      R"({"data":")" + big + R"(","data":"short"})",
      R"({"data":"short","data":")" + big + R"("})",
      R"({"data":")" + big + R"(","data":")" + other + R"("})",
      R"({"data":")" + big + R"(","more":")" + other + R"("})",
      R"({"data":")" + big + R"(\n"})",
      R"({"data":")" + big + "\xc3\xa9" + R"("})",
      R"({"nested":{"data":")" + big + R"("}})",
      R"([")" + big + R"("])",
      R"({"data":")" + big + R"(")",
      R"({"data":")" + big + R"("} x)",
      R"({"data":")" + big + R"(",})",
      "{\"data\":\"" + big + std::string(1, '\0') + "\"}",
  };
  for (const auto& input : cases) {
    const Json expected = Json::parse(input, nullptr, false);
    std::string body = input;
    const Json got = fw::detail::parse_json_body_taking(body);
    const std::string what = input.substr(0, 12) + "..." + input.substr(input.size() - 20);
    ASSERT_EQ(got.is_discarded(), expected.is_discarded()) << what;
    if (expected.is_discarded())
      EXPECT_EQ(body, input) << what;
    else
      EXPECT_EQ(got, expected) << what;
  }
}

TEST(JsonBody, RefusesNestingDeeperThanTheLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(fw::detail::parse_json_body(nested(fw::detail::kMaxBodyNesting)).is_discarded());
  EXPECT_TRUE(fw::detail::parse_json_body(nested(fw::detail::kMaxBodyNesting + 1)).is_discarded());
  EXPECT_TRUE(fw::detail::parse_json_body(nested(200000)).is_discarded());
  // Brackets inside strings are text, not nesting.
  EXPECT_FALSE(fw::detail::parse_json_body("[\"" + std::string(100000, '[') + "\\\"\"]").is_discarded());
}

// The general parser alone takes a NUL for the end of its input. A body with
// a NUL anywhere is no JSON, whichever parser reads it.
TEST(JsonBody, ANulByteMakesAnyBodyNotJson) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "{\"a\":1}\0junk"s,
      "{\"a\":1}\0"s,
      "8\0"s + std::string(513, '['),
      "\0{\"a\":1}"s,
      "{\"a\":\"x\0y\"}"s,
      "{\"a\":\0 1}"s,
      "[1,\0 2]"s,
      "\0"s,
  };
  for (const auto& input : cases) {
    EXPECT_TRUE(fw::detail::parse_json_body(input).is_discarded()) << testing::PrintToString(input);
    EXPECT_TRUE(json_bound::parse(input).is_discarded()) << testing::PrintToString(input);
  }
  // The depth limit is the same in both.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  EXPECT_TRUE(json_bound::parse(deep).is_discarded());
  EXPECT_FALSE(json_bound::parse(deep.substr(1, deep.size() - 2)).is_discarded());
}

TEST(JsonBound, DepthOfAValueIsFoundWithoutRecursion) {
  fw::Json deep = fw::Json::array();
  for (int i = 1; i < 512; ++i) deep = fw::Json::array({1, std::move(deep), fw::Json::object()});
  EXPECT_TRUE(json_bound::within_depth(deep));
  EXPECT_FALSE(json_bound::within_depth(fw::Json{{"k", deep}}));
  EXPECT_TRUE(json_bound::within_depth(fw::Json("scalar"), 0));
  EXPECT_FALSE(json_bound::within_depth(fw::Json::object(), 0));
  for (int i = 0; i < 200000; ++i) deep = fw::Json::array({std::move(deep)});
  EXPECT_FALSE(json_bound::within_depth(deep));
}

}  // namespace
