/*
 * Runs tables of inputs through the text and reply rules of sign-in: percent encoding, the
 * reduction of a URL to a path on the platform origin, the session URL that carries such a path,
 * and the sorting of HTTP replies into a JSON value or an error kind. Most rows put their input or
 * a name into the failure message, so a failing row can be told from its neighbours. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "shared_signin/shared_signin.hpp"

namespace ss = shared_signin;

namespace {

// Both members are std::string rather than const char* so that a row can hold a NUL byte, as the
// two-byte input in PercentEncode does; read as a C string it would be empty.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Protocol, PercentEncode) {
  // Encoding goes byte by byte, not character by character: the two bytes C3 A9 of one letter
  // become "%C3%A9", with upper-case hex digits. The slash is encoded too, so a whole path fits
  // into one query value.
  const TextCase cases[] = {
      {"ab c/d~", "ab%20c%2Fd~"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"?&=#%+", "%3F%26%3D%23%25%2B"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::percent_encode(c.input), c.expected) << c.input;
}

TEST(Protocol, NormalizeNextPath) {
  const TextCase cases[] = {
      {"https://app.example/app/x?y=1#z", "/app/x?y=1#z"},
      {"ftp://h?y=1", "/?y=1"},
      {"https://h", "/"},
      {"https://h#frag", "/#frag"},
      {"//evil.example/p", "/evil.example/p"},
      {"a/b", "/b"},
      {"", "/"},
      {"  /x  ", "/x"},
      {"?", "/?"},
      {"///x", "/x"},
      {"https://h//x//y", "/x//y"},
      {"https://app.velto.ir/app/carepane?standalone=1&sv=1.0.0.10", "/app/carepane?standalone=1&sv=1.0.0.10"},
      {"//host/x", "/host/x"},
      {"https://app.velto.ir/x\\y", "/x\\y"},
      {"/?next=//evil.example/x", "/?next=//evil.example/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::normalize_next_path(c.input), c.expected) << c.input;
}

// Paths that a browser resolves to another host against the platform origin
// ("\\" is "/", tabs and line feeds vanish) become "/"; their encoded forms
// are plain paths and stay.
TEST(Protocol, NextPathNeverLeavesThePlatform) {
  // The last row marks the limit of the rule: a tab deeper in the path cannot join two leading
  // slashes, so "/app/x\t/y" is returned unchanged, tab included.
  const TextCase cases[] = {
      {"https://app.velto.ir/\\evil.example/x", "/"},
      {"/\\\tevil.example/x", "/"},
      {"/\t/evil.example/x", "/"},
      {"/\n/evil.example/x", "/"},
      {"/\r/evil.example/x", "/"},
      {"//\\evil.example/x", "/"},
      {"/\\\\evil.example/x", "/"},
      {"https://app.velto.ir/\\\\evil.example", "/"},
      {"/\\[::1", "/"},
      {"/%5Cevil.example/x", "/%5Cevil.example/x"},
      {"/%5C%5Cevil.example/x", "/%5C%5Cevil.example/x"},
      {"/%2F/evil.example/x", "/%2F/evil.example/x"},
      {"/%09/evil.example/x", "/%09/evil.example/x"},
      {"/app/x\t/y", "/app/x\t/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::normalize_next_path(c.input), c.expected) << c.input;
}

TEST(Protocol, SessionUrlIsOnThePlatformOrigin) {
  // The path brings its own "?" and "=", which must arrive encoded; otherwise its query would mix
  // with the parameters of the session URL.
  EXPECT_EQ(ss::session_url("t k/1", "/app/x?y=1"),
            "https://app.velto.ir/api/sso/session?ticket=t%20k%2F1&next=%2Fapp%2Fx%3Fy%3D1");
}

struct ReplyCase {
  const char* name;
  ss::Reply reply;
  std::optional<ss::NetErrorKind> error;  // nothing: the JSON value comes back
};

TEST(Protocol, ReadJsonReply) {
  // The status is judged before the body: 401 and 403 stay unauthorised even with well-formed
  // JSON, and only the 2xx rows depend on the text. The strings holding a NUL give their length,
  // because a plain literal would stop there: 8 is seven bytes of JSON plus the NUL.
  const ReplyCase cases[] = {
      {"not sent", {0, false, false, ""}, ss::NetErrorKind::unavailable},
      {"401 with a JSON body", {401, true, true, R"({"ticket":"0123456789abcdef"})"}, ss::NetErrorKind::unauthorised},
      {"403 with a JSON body", {403, true, true, R"({"ok":true})"}, ss::NetErrorKind::unauthorised},
      {"500", {500, true, true, "{}"}, ss::NetErrorKind::unavailable},
      {"302", {302, true, true, ""}, ss::NetErrorKind::unavailable},
      {"204 empty", {204, true, true, ""}, ss::NetErrorKind::bad_reply},
      {"200 not JSON", {200, true, true, "<html>"}, ss::NetErrorKind::bad_reply},
      {"200 cut short", {200, true, false, "{\"a\":"}, ss::NetErrorKind::bad_reply},
      {"200 JSON after a byte order mark", {200, true, true, "\xEF\xBB\xBF{}"}, ss::NetErrorKind::bad_reply},
      {"200 JSON followed by a NUL", {200, true, true, std::string("{\"a\":1}\0", 8)}, ss::NetErrorKind::bad_reply},
      {"200 JSON, a NUL and junk", {200, true, true, std::string("{\"a\":1}\0}junk", 13)}, ss::NetErrorKind::bad_reply},
      {"200 JSON nested past the limit", {200, true, true, std::string(513, '[') + std::string(513, ']')},
       ss::NetErrorKind::bad_reply},
      {"200 JSON nested to the limit", {200, true, true, std::string(512, '[') + std::string(512, ']')},
       std::nullopt},
      {"200 JSON", {200, true, true, R"({"a":[1]})"}, std::nullopt},
      {"299 JSON scalar", {299, true, true, " 7 "}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = ss::read_json_reply(c.reply);
    // This has to be an ASSERT: the lines below read value.error() and *c.error, and both exist
    // only if the two sides agree.
    ASSERT_EQ(value.has_value(), !c.error.has_value()) << c.name;
    if (!value) {
      EXPECT_EQ(value.error(), *c.error) << c.name;
    }
  }
}

TEST(Protocol, ErrorKindsBecomeSigninErrors) {
  EXPECT_EQ(ss::SigninError::from(ss::NetErrorKind::unauthorised).text(), "refused");
  EXPECT_EQ(ss::SigninError::from(ss::NetErrorKind::unavailable).text(), "unavailable");
  EXPECT_EQ(ss::SigninError::from(ss::NetErrorKind::bad_reply).text(), "bad-reply");
  EXPECT_EQ(ss::SigninError::busy().text(), "busy");
  EXPECT_EQ(ss::SigninError::no_vault().text(), "no-vault");
}

TEST(Protocol, TicketRequestRefusesATokenThatCannotBeAHeader) {
  const auto client = ss::make_signin_client();
  // The third token gets an explicit length of 7, without which it would end at the NUL and be a
  // plain "abc".
  for (const std::string& token : {std::string("abc\ndef"), std::string("abc\rdef"), std::string("abc\0def", 7)})
    EXPECT_EQ(ss::mint_ticket(client, token).error(), ss::NetErrorKind::unavailable);
}

TEST(Protocol, ClientHasOurLimits) {
  const auto client = ss::make_signin_client();
  EXPECT_EQ(client.user_agent, "VeltoDesktop-Signin/0.1.0");
  EXPECT_EQ(client.connect_timeout, std::chrono::seconds(4));
  EXPECT_EQ(client.request_timeout, std::chrono::seconds(8));
}

}  // namespace
