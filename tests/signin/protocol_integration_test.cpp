/*
 * Runs the sign-in client's ticket, session, refresh and logout exchanges over HTTP against the
 * fake platform, checking both the requests sent and the way replies are mapped. A test sets the
 * reply for a path with answer() or route(), makes the client call, then reads the recorded
 * requests through requests_to(). Failures come back as a NetErrorKind: unauthorised, unavailable
 * or bad_reply. The offline test does without the fixture, so that no platform is there to answer.
 */
#include <thread>

#include "sandbox_fixture.hpp"

namespace ss = shared_signin;
using namespace signin_test;
using namespace std::chrono_literals;

namespace {

class Exchanges : public SandboxTest {
 protected:
  ss::SigninClient client = ss::make_signin_client();
};

struct TicketCase {
  const char* name;
  int status;
  std::string body;
  // Holds either the ticket or the error kind, so a single comparison checks both outcomes.
  ss::NetResult<std::string> expected;
};

TEST_F(Exchanges, MintTicket) {
  // The status is judged before the body: 401 and 500 fail even with a valid ticket inside. 204
  // counts as success and then fails as bad_reply for its empty body. A ticket needs at least 16
  // characters, so 15 is refused.
  const TicketCase cases[] = {
      {"16-byte ticket", 200, R"({"ticket":"0123456789abcdef"})", "0123456789abcdef"},
      {"15-byte ticket", 200, R"({"ticket":"0123456789abcde"})", std::unexpected(ss::NetErrorKind::bad_reply)},
      {"ticket not a string", 200, R"({"ticket":12345678901234567890})", std::unexpected(ss::NetErrorKind::bad_reply)},
      {"401 with a ticket", 401, R"({"ticket":"0123456789abcdef"})", std::unexpected(ss::NetErrorKind::unauthorised)},
      {"403 with JSON", 403, R"({"error":"no"})", std::unexpected(ss::NetErrorKind::unauthorised)},
      {"500", 500, R"({"ticket":"0123456789abcdef"})", std::unexpected(ss::NetErrorKind::unavailable)},
      {"204 empty", 204, "", std::unexpected(ss::NetErrorKind::bad_reply)},
      {"200 not JSON", 200, "<html>", std::unexpected(ss::NetErrorKind::bad_reply)},
  };
  for (const auto& c : cases) {
    answer("/api/sso/ticket", c.status, c.body);
    EXPECT_EQ(ss::mint_ticket(client, " access token"), c.expected) << c.name;
  }
  const auto sent = requests_to("/api/sso/ticket");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].host, "app.velto.ir");
  EXPECT_EQ(sent[0].method, "POST");
  // The token itself starts with a space, hence two spaces after Bearer: it is sent unchanged, not
  // trimmed.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer  access token");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "VeltoDesktop-Signin/0.1.0");
  EXPECT_EQ(sent[0].body, R"({"panel":"kemo-desktop"})");
}

struct SessionCase {
  const char* name;
  std::string body;
  bool accepted;
};

TEST_F(Exchanges, ExchangeTicket) {
  // The user id must be a non-empty string, while the two tokens must be strings but may be empty.
  // Extra fields are ignored.
  const SessionCase cases[] = {
      {"complete", R"({"user":{"id":"u1","name":"x"},"token":"t","refreshToken":"r","more":1})", true},
      {"empty token and refresh token", R"({"user":{"id":"u1"},"token":"","refreshToken":""})", true},
      {"user as a string", R"({"user":"u1","token":"t","refreshToken":"r"})", false},
      {"empty user id", R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
      {"numeric user id", R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
      {"no token", R"({"user":{"id":"u1"},"refreshToken":"r"})", false},
      {"refresh token null", R"({"user":{"id":"u1"},"token":"t","refreshToken":null})", false},
      {"an array", R"([1])", false},
  };
  for (const auto& c : cases) {
    answer("/api/sso/client-session", 200, c.body);
    const auto session = ss::exchange_ticket(client, kTicket);
    EXPECT_EQ(session.has_value(), c.accepted) << c.name;
    if (!session) {
      EXPECT_EQ(session.error(), ss::NetErrorKind::bad_reply) << c.name;
    }
  }
  answer("/api/sso/client-session", 200, R"({"user":{"id":"u1"},"token":"t","refreshToken":"r"})");
  const auto session = ss::exchange_ticket(client, kTicket);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->token, "t");
  EXPECT_EQ(session->refresh_token, "r");
  const auto sent = requests_to("/api/sso/client-session");
  // The cases above have already sent requests to this path, so only the last one belongs to this
  // call.
  EXPECT_EQ(sent.back().body, R"({"ticket":"ticket-0123456789"})");
  EXPECT_EQ(sent.back().header("Authorization"), "");
}

TEST_F(Exchanges, RefreshAndLogoutBodies) {
  answer("/api/auth/refresh", 200, R"({"token":"t2","refreshToken":"r2","user":{}})");
  const auto fresh = ss::refresh_tokens(client, kRefresh);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->token, "t2");
  EXPECT_EQ(fresh->refresh_token, "r2");
  answer("/api/auth/refresh", 200, R"({"token":5,"refreshToken":"r2"})");
  EXPECT_EQ(ss::refresh_tokens(client, kRefresh).error(), ss::NetErrorKind::bad_reply);
  EXPECT_EQ(requests_to("/api/auth/refresh")[0].body, R"({"refreshToken":"refresh-token-0123456789abcdef"})");

  // The 500 must not cause a second attempt: exactly one logout request is expected.
  answer("/api/auth/logout", 500, "");
  ss::logout_everywhere(client, kRefresh);
  const auto sent = requests_to("/api/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-0123456789abcdef"})");
  EXPECT_EQ(sent[0].header("Authorization"), "");
}

TEST_F(Exchanges, LargeBodyIsSentWithoutWaitingForContinue) {
  const std::string long_token(4096, 'r');
  answer("/api/auth/refresh", 200, R"({"token":"t","refreshToken":"r"})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ss::refresh_tokens(client, long_token).has_value());
  // A client that sends Expect: 100-continue holds the body back until the server responds or a
  // wait runs out. A wait of one second would break this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  // The JSON around the token, {"refreshToken":""}, is 19 characters, so 4096 + 19 = 4115 bytes.
  EXPECT_EQ(requests_to("/api/auth/refresh")[0].body.size(), long_token.size() + 19);
}

TEST_F(Exchanges, RedirectIsNotFollowed) {
  // A 307 keeps the method and body, so a client that followed it would repeat the POST at the new
  // address. That path answers with a valid ticket, so following it would show up as a success.
  platform.route("POST", "/api/sso/ticket", [](const test_support::Request&) {
    return test_support::Response{.status = 307, .body = "", .headers = {{"Location", "https://other.example/steal"}}};
  });
  answer("/steal", 200, R"({"ticket":"0123456789abcdef"})");
  EXPECT_EQ(ss::mint_ticket(client, "tok").error(), ss::NetErrorKind::unavailable);
  EXPECT_TRUE(requests_to("/steal").empty());
}

TEST_F(Exchanges, SlowPlatformIsUnavailableWithinTheRequestLimit) {
  platform.route("POST", "/api/sso/ticket", [](const test_support::Request&) {
    // Longer than the upper limit below: a client without a time limit would return the ticket
    // after 10 s instead of an error.
    std::this_thread::sleep_for(10s);
    return json_answer(200, R"({"ticket":"0123456789abcdef"})");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ss::mint_ticket(client, "tok").error(), ss::NetErrorKind::unavailable);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the client really waited and didn't fail early for some other
  // reason.
  EXPECT_GE(waited, 7500ms);
  EXPECT_LT(waited, 9500ms);
}

TEST(ExchangesOffline, NothingListeningIsUnavailable) {
  const auto client = ss::make_signin_client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ss::mint_ticket(client, "tok").error(), ss::NetErrorKind::unavailable);
  EXPECT_EQ(ss::exchange_ticket(client, kTicket).error(), ss::NetErrorKind::unavailable);
  EXPECT_EQ(ss::refresh_tokens(client, kRefresh).error(), ss::NetErrorKind::unavailable);
  // A refused connection must fail at once. If even one of the three calls ran into the request
  // limit of at least 7.5 s, this would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
