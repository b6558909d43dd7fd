/*
 * Pins down how command arguments are read from a call's body: which values each reader accepts,
 * what an absent or null key means, and what a refusal says. Each test wraps a body with
 * call_with(), runs one or more fw::args readers on it, and compares either the value or, through
 * error_of() and expect_error(), the error text. Required readers fail on a missing key, while the
 * opt_ readers succeed with an empty optional. Bodies come as JSON or as raw bytes, and the two
 * are refused differently.
 */
#include <gtest/gtest.h>

#include "framework/framework.hpp"
#include "resolver.hpp"

namespace {

using fw::Json;

// The command name has to stay "tts_speak" because expect_error() searches messages for it. The
// call has no window, which the window reader's refusal relies on, and its resolver has no
// callback, since readers report through their return value.
fw::Invoke call_with(std::variant<Json, std::vector<uint8_t>> body) {
  return fw::Invoke{"tts_speak", std::move(body), std::nullopt, {},
                    fw::Resolver(std::make_shared<fw::Resolver::Impl>("tts_speak", nullptr)), nullptr, nullptr};
}

template <class T>
std::string error_of(const fw::Result<T>& r) {
  // Success becomes an empty string, so expect_error() fails on its first search if a reader
  // accepts what it should refuse.
  return r ? std::string() : r.error();
}

// The error must name the key and the command and carry the given hint.
void expect_error(const std::string& error, const char* key, const char* hint, const char* row) {
  EXPECT_NE(error.find(std::string("`") + key + "`"), std::string::npos) << row << ": " << error;
  EXPECT_NE(error.find("tts_speak"), std::string::npos) << row << ": " << error;
  EXPECT_NE(error.find(hint), std::string::npos) << row << ": " << error;
}

TEST(Args, StringReaders) {
  struct Case {
    const char* row;
    Json body;
    std::optional<std::string> required;   // value of args::string, or none when it fails
    const char* required_hint;
    // Two levels: the outer optional is empty when the reader must fail, the inner one when it
    // must succeed without a value. For {"text": null} the outer is set and the inner empty; for
    // 42 the outer itself is empty.
    std::optional<std::optional<std::string>> optional;  // value of args::opt_string
  } cases[] = {
      {"present", {{"text", "hi"}}, "hi", "", std::optional<std::string>("hi")},
      {"empty text", {{"text", ""}}, "", "", std::optional<std::string>("")},
      {"absent", Json::object(), std::nullopt, "missing required key text", std::optional<std::string>()},
      {"null", {{"text", nullptr}}, std::nullopt, "missing required key text", std::optional<std::string>()},
      {"number", {{"text", 42}}, std::nullopt, "invalid type: integer `42`, expected a string", std::nullopt},
      {"array", {{"text", Json::array()}}, std::nullopt, "expected a string", std::nullopt},
      {"key differs in case", {{"Text", "hi"}}, std::nullopt, "missing", std::optional<std::string>()},
  };
  for (const auto& c : cases) {
    // Both readers work on the same call, so the first must leave the body intact for the second.
    auto call = call_with(c.body);
    auto got = fw::args::string(call, "text");
    if (c.required)
      EXPECT_EQ(got.value_or("<error>"), *c.required) << c.row;
    else
      expect_error(error_of(got), "text", c.required_hint, c.row);
    auto opt = fw::args::opt_string(call, "text");
    if (c.optional)
      EXPECT_EQ(opt.value_or("<error>"), *c.optional) << c.row;
    else
      expect_error(error_of(opt), "text", "expected a string", c.row);
  }
}

// Rows are JSON text rather than C++ values because the parser picks the number's kind.
// 18446744073709551616 is one past the u64 range and arrives as floating point, so opt_u64 refuses
// it. "2.0" and "1e3" are refused too, although whole: the notation counts, not the value. As
// doubles, the largest u64 and its successor both round to 1.8446744073709552e19, hence the equal
// expectations.
TEST(Args, NumberReaders) {
  struct Case {
    const char* row;
    const char* json;  // the argument as the page wrote it; empty for absent
    std::optional<std::optional<uint64_t>> u64;
    std::optional<std::optional<double>> number;
  } cases[] = {
      {"absent", "", std::optional<uint64_t>(), std::optional<double>()},
      {"null", "null", std::optional<uint64_t>(), std::optional<double>()},
      {"zero", "0", std::optional<uint64_t>(0), std::optional<double>(0)},
      {"largest u64", "18446744073709551615", std::optional<uint64_t>(UINT64_MAX), std::optional<double>(1.8446744073709552e19)},
      {"beyond u64", "18446744073709551616", std::nullopt, std::optional<double>(1.8446744073709552e19)},
      {"negative", "-1", std::nullopt, std::optional<double>(-1)},
      {"fraction", "1.5", std::nullopt, std::optional<double>(1.5)},
      {"whole number written with a fraction", "2.0", std::nullopt, std::optional<double>(2)},
      {"exponent", "1e3", std::nullopt, std::optional<double>(1000)},
      {"string", "\"5\"", std::nullopt, std::nullopt},
      {"boolean", "true", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json body = Json::object();
    // An empty text leaves the key out altogether, which keeps "absent" distinct from the "null"
    // row, where the key exists.
    if (*c.json) body["total"] = Json::parse(c.json);
    auto call = call_with(body);
    auto u = fw::args::opt_u64(call, "total");
    if (c.u64)
      EXPECT_EQ(u.value_or(std::optional<uint64_t>(12345)), *c.u64) << c.row;
    else
      expect_error(error_of(u), "total", "expected u64", c.row);
    auto n = fw::args::opt_number(call, "total");
    if (c.number)
      EXPECT_EQ(n.value_or(std::optional<double>(-12345)), *c.number) << c.row;
    else
      expect_error(error_of(n), "total", "expected a number", c.row);
  }
}

TEST(Args, SignedIntegersBuiltInCodeAreWholeNumbers) {
  // Values built in C++ rather than parsed are signed integers.
  auto call = call_with(Json{{"total", 7}});
  // Parsed non-negative numbers are stored as unsigned, so the rows above don't reach this path.
  // The reader has to accept a signed 7 while still refusing -1.
  EXPECT_EQ(fw::args::opt_u64(call, "total").value(), 7u);
}

// Even the opt_ readers must fail here: treating a byte body as an object without the key would
// quietly drop the caller's arguments. The window check fails for its own reason, as call_with()
// supplies none.
TEST(Args, ByteBodyAndMissingWindowAreRefused) {
  auto call = call_with(std::vector<uint8_t>{1, 2, 3});
  expect_error(error_of(fw::args::string(call, "text")), "text", "byte body", "string");
  expect_error(error_of(fw::args::opt_string(call, "text")), "text", "byte body", "opt_string");
  expect_error(error_of(fw::args::opt_u64(call, "text")), "text", "byte body", "opt_u64");
  expect_error(error_of(fw::args::opt_number(call, "text")), "text", "byte body", "opt_number");
  expect_error(error_of(fw::args::window(call)), "window", "not one of the application's windows", "window");
}

TEST(Args, ByteBodyRefusedForDepthSaysSo) {
  // Balanced JSON: 513 arrays inside one object, 514 levels in all. Only the depth is wrong with
  // it.
  const std::string deep = "{\"text\":" + std::string(513, '[') + std::string(513, ']') + "}";
  auto call = call_with(std::vector<uint8_t>(deep.begin(), deep.end()));
  const std::string error = error_of(fw::args::string(call, "text"));
  expect_error(error, "text", "too deeply nested", "deep");
  // The page did send JSON, so a message blaming a raw byte body would send its author looking in
  // the wrong place.
  EXPECT_EQ(error.find("raw byte body"), std::string::npos) << error;
}

// Texts for C calls: a NUL would cut them short there, so it is refused by name.
TEST(Args, CStringReadersRefuseANul) {
  using namespace std::string_literals;
  // The NUL rows need the s suffix, which keeps the full length: "stop\0 now"s holds 9 characters,
  // whereas a plain literal would be read as "stop". Both readers share one hint; in the absent
  // row only c_string uses it, since opt_c_string succeeds there with no value.
  struct Case {
    const char* row;
    Json body;
    std::optional<std::string> required;                 // value of c_string, or none when it fails
    std::optional<std::optional<std::string>> optional;  // value of opt_c_string
    const char* hint;
  } cases[] = {
      {"plain", {{"text", "stop now"}}, "stop now", std::optional<std::string>("stop now"), ""},
      {"NUL inside", {{"text", "stop\0 now"s}}, std::nullopt, std::nullopt, "NUL"},
      {"NUL first", {{"text", "\0"s}}, std::nullopt, std::nullopt, "NUL"},
      {"NUL last", {{"text", "A\0"s}}, std::nullopt, std::nullopt, "NUL"},
      {"absent", Json::object(), std::nullopt, std::optional<std::string>(), "missing required key text"},
      {"number", {{"text", 1}}, std::nullopt, std::nullopt, "expected a string"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.body);
    auto got = fw::args::c_string(call, "text");
    if (c.required)
      EXPECT_EQ(got.value_or("<error>"), *c.required) << c.row;
    else
      expect_error(error_of(got), "text", c.hint, c.row);
    auto opt = fw::args::opt_c_string(call, "text");
    if (c.optional)
      EXPECT_EQ(opt.value_or("<error>"), *c.optional) << c.row;
    else
      expect_error(error_of(opt), "text", c.hint, c.row);
  }
}

// Unlike a byte body, a JSON array counts as having no keys: the required reader reports the key
// missing and the optional one succeeds empty.
TEST(Args, BodyThatIsNotAnObjectHasNoKeys) {
  auto call = call_with(Json::array({1, 2}));
  expect_error(error_of(fw::args::string(call, "text")), "text", "missing", "array body");
  EXPECT_EQ(fw::args::opt_number(call, "text").value(), std::nullopt);
}

}  // namespace
