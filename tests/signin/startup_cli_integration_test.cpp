/*
 * Runs the start-up hand-off inside the test process and the command-line mode as a child process,
 * both against a fake platform and the Secret Service vault. The Startup fixture scripts the
 * platform's answers, and start() keeps the returned address and the captured stderr text for the
 * checks. Both ways in work on the same vault record, signed-out marker and device.lock, so the
 * tests set these up first and inspect them after a run. Answers must be in place before start()
 * or run_cli(), because the requests go out during those calls.
 */
#include <csignal>

#include "sandbox_fixture.hpp"
#include "signin_detail.hpp"
#include "test_support/process.hpp"
#include "velto/signin.hpp"

namespace ss = shared_signin;
namespace detail = velto::signin::detail;
using namespace signin_test;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kStart = "https://app.velto.ir/app/carepane?standalone=1&sv=1.0.0.10";
const std::string kNewRefresh = "renewed-refresh-token-0123456789";

class Startup : public SandboxTest {
 public:
  std::optional<std::string> url;
  std::string log;

  // Replaces url and log on each call, so a test can start repeatedly and compare one start's
  // output exactly. Running in this process also lets tests set and read LAST_SIGNED_OUT_SEEN.
  void start(std::string_view address = kStart) {
    log = stderr_of([&] { url = velto::signin::shared_signin_startup(address); });
  }
  void refresh_answers(int status, std::string body) { answer("/api/auth/refresh", status, std::move(body)); }
  void refresh_works() { refresh_answers(200, R"({"token":"access-new","refreshToken":")" + kNewRefresh + R"("})"); }
  void ticket_answers(int status, std::string body) { answer("/api/sso/ticket", status, std::move(body)); }
};

TEST_F(Startup, HandsTheSharedSessionOver) {
  store_record();
  refresh_works();
  ticket_answers(200, R"({"ticket":")" + kTicket + R"("})");
  ss::write_signed_out_at(ss::signin_dir());
  // Zeroed after the marker is written, so the equality below holds only if start-up itself takes
  // the marker's value over.
  detail::LAST_SIGNED_OUT_SEEN = 0;
  start();
  // The start address returns as next without its scheme and host, percent-encoded so that its own
  // ? and & (%3F, %26) do not split the outer query.
  EXPECT_EQ(url, "https://app.velto.ir/api/sso/session?ticket=" + kTicket +
                     "&next=%2Fapp%2Fcarepane%3Fstandalone%3D1%26sv%3D1.0.0.10");
  EXPECT_EQ(log, "[velto-signin] start: shared session \u2192 ticket hand-off\n");
  EXPECT_EQ(detail::LAST_SIGNED_OUT_SEEN.load(), ss::read_signed_out_at(ss::signin_dir()));
  EXPECT_EQ(stored().value().refresh_token, kNewRefresh);
  EXPECT_EQ(requests_to("/api/auth/refresh").at(0).body, R"({"refreshToken":")" + kRefresh + R"("})");
  EXPECT_EQ(requests_to("/api/sso/ticket").at(0).header("Authorization"), "Bearer access-new");
  EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "device.lock"));
}

TEST_F(Startup, NextKeepsPathQueryAndFragment) {
  store_record();
  refresh_works();
  ticket_answers(200, R"({"ticket":")" + kTicket + R"("})");
  start("https://app.velto.ir/app/x?a=1#frag");
  EXPECT_EQ(url, "https://app.velto.ir/api/sso/session?ticket=" + kTicket + "&next=%2Fapp%2Fx%3Fa%3D1%23frag");
}

struct ReasonCase {
  const char* name;
  std::function<void(Startup&)> arrange;
  std::string reason;
  // renewed means the start failed after the refresh had already replaced the token; kept means
  // the encoded record is unchanged.
  enum { kept, deleted, renewed } record_after;
};

TEST_F(Startup, Reasons) {
  // A 401 or 403 deletes the record, while a 500 or an unusable reply leaves one for the next
  // start. The 401 carries both tokens to show that the status decides, not the body.
  const ReasonCase cases[] = {
      {"refresh refused", [](Startup& t) { t.refresh_answers(401, R"({"token":"a","refreshToken":"b"})"); }, "refused",
       ReasonCase::deleted},
      {"refresh forbidden", [](Startup& t) { t.refresh_answers(403, "{}"); }, "refused", ReasonCase::deleted},
      {"refresh 500", [](Startup& t) { t.refresh_answers(500, "{}"); }, "offline", ReasonCase::kept},
      {"token is a number", [](Startup& t) { t.refresh_answers(200, R"({"token":5,"refreshToken":"x"})"); }, "offline",
       ReasonCase::kept},
      {"renewed refresh token too short", [](Startup& t) { t.refresh_answers(200, R"({"token":"a","refreshToken":"short"})"); },
       "no-vault", ReasonCase::kept},
      {"refresh reply followed by a NUL and junk",
       [](Startup& t) {
         // The text before the NUL is a complete reply, and the ticket answer is ready too, so a
         // parser that stopped at the NUL would reach a hand-off and fail the case. The count
         // constructor is needed because "\0" as a C string would append nothing.
         t.refresh_answers(200, R"({"token":"access-new","refreshToken":")" + kNewRefresh + R"("})" +
                                    std::string(1, '\0') + "junk");
         t.ticket_answers(200, R"({"ticket":")" + kTicket + R"("})");
       },
       "offline", ReasonCase::kept},
      {"ticket forbidden",
       [](Startup& t) {
         t.refresh_works();
         t.ticket_answers(403, "{}");
       },
       "refused", ReasonCase::deleted},
      {"ticket 500",
       [](Startup& t) {
         // The refresh has succeeded by the time the ticket fails, so the vault must hold the new
         // token rather than the one already exchanged.
         t.refresh_works();
         t.ticket_answers(500, "{}");
       },
       "offline", ReasonCase::renewed},
  };
  for (const auto& c : cases) {
    const std::string before = store_record();
    c.arrange(*this);
    start();
    EXPECT_EQ(url, std::nullopt) << c.name;
    EXPECT_EQ(log, "[velto-signin] start: own sign-in (" + c.reason + ")\n") << c.name;
    const auto after = stored();
    switch (c.record_after) {
      case ReasonCase::kept: EXPECT_EQ(ss::encode_shared_record(after.value()), before) << c.name; break;
      case ReasonCase::deleted: EXPECT_FALSE(after.has_value()) << c.name; break;
      case ReasonCase::renewed: EXPECT_EQ(after.value().refresh_token, kNewRefresh) << c.name; break;
    }
    EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "device.lock")) << c.name;
  }
}

TEST_F(Startup, NoRecordSendsNothing) {
  start();
  EXPECT_EQ(log, "[velto-signin] start: own sign-in (no-record)\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Startup, BusyStillSetsTheLastSeenSignOut) {
  store_record();
  ss::write_signed_out_at(ss::signin_dir());
  hold_lock_elsewhere();
  // Start-up gives up on the lock but must still take the marker over; left at 0, the watcher
  // would take this old sign-out for a new one and clear the page.
  detail::LAST_SIGNED_OUT_SEEN = 0;
  start();
  EXPECT_EQ(log, "[velto-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(detail::LAST_SIGNED_OUT_SEEN.load(), ss::read_signed_out_at(ss::signin_dir()));
  // Rules out the equality above holding merely because both are 0.
  EXPECT_GT(detail::LAST_SIGNED_OUT_SEEN.load(), 0);
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Startup, OffSwitchDoesNothing) {
  store_record();
  refresh_works();
  ss::write_signed_out_at(ss::signin_dir());
  detail::LAST_SIGNED_OUT_SEEN = 3;
  // The blanks around 0 show that the value is trimmed before it is compared.
  ScopedEnv off{{"VELTO_SHARED_SIGNIN", " 0 "}};
  start();
  EXPECT_EQ(log, "[velto-signin] start: off\n");
  EXPECT_EQ(url, std::nullopt);
  EXPECT_EQ(detail::LAST_SIGNED_OUT_SEEN.load(), 3);
  EXPECT_TRUE(platform.requests().empty());
}

// The command-line mode of the real program.
struct CliRun {
  int code;
  std::vector<std::string> out, err;
};

CliRun run_cli(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), CAREPANE_BIN);
  test_support::ChildProcess cli({.argv = args, .env = std::move(env), .echo = false});
  const auto code = cli.wait_exit(20s);
  // -1 stands for a program that did not end in 20 seconds, so it cannot pass for one of the
  // expected codes 0 and 2.
  return {code.value_or(-1), cli.stdout_lines(), cli.lines()};
}

using Lines = std::vector<std::string>;

TEST_F(Startup, CommandLine) {
  answer("/api/auth/logout", 200, "{}");
  auto run = run_cli({"--velto-signin-state"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, Lines{"shared sign-in: signed out"});

  store_record();
  run = run_cli({"https://app.velto.ir/x", "--velto-signin-state", "--velto-signout", "--velto-signin-state"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, Lines{"shared sign-in: signed in"}) << "only the report runs";
  EXPECT_TRUE(stored().has_value());

  hold_lock_elsewhere();
  // A busy sign-out must leave the marker alone, or running programs would clear their pages while
  // the record still exists.
  const int64_t marker = ss::read_signed_out_at(ss::signin_dir());
  run = run_cli({"--velto-signout"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, Lines{"shared sign-in: sign-out failed (busy)"});
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(ss::read_signed_out_at(ss::signin_dir()), marker);
  std::filesystem::remove(ss::signin_dir() / "device.lock");

  // The off switch stops the start-up hand-off, not an explicit sign-out.
  run = run_cli({"--velto-signout"}, {{"VELTO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, Lines{"shared sign-in: signed out (record removed)"});
  EXPECT_EQ(requests_to("/api/auth/logout").size(), 1u);
  EXPECT_GT(ss::read_signed_out_at(ss::signin_dir()), marker);

  run = run_cli({"--velto-signout", "--velto-signout"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, Lines{"shared sign-in: signed out (no record)"});
}

// The text stored by secret-tool, as the Secret Service hands it out.
std::string stored_bytes() {
  std::string out;
  FILE* pipe = ::popen("secret-tool lookup service ir.velto.desktop.signin username shared", "r");
  if (!pipe) return out;
  // Appending by byte count keeps a NUL inside the text, which a C-string append would cut off.
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A NUL is valid UTF-8, so a record followed by one is a record with trailing
// bytes: no record for every reader, not a broken vault.
TEST_F(Startup, RecordFollowedByANulIsNoRecord) {
  answer("/api/auth/logout", 200, "{}");
  const std::string text = ss::encode_shared_record(ss::new_shared_record("u1", kRefresh).value()) + std::string(1, '\0');
  ASSERT_TRUE(ss::store_shared_record(ss::vault_entry_spec(), text).has_value());
  ASSERT_EQ(stored_bytes(), text) << "the service keeps the NUL";

  const auto read = ss::read_shared_record(ss::vault_entry_spec());
  // Two layers: the outer value says the vault could be read, the inner one whether it held a
  // usable record.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->has_value());
  start();
  EXPECT_EQ(log, "[velto-signin] start: own sign-in (no-record)\n");
  EXPECT_EQ(run_cli({"--velto-signin-state"}).out, Lines{"shared sign-in: signed out"});
  const auto run = run_cli({"--velto-signout"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, Lines{"shared sign-in: signed out (no record)"});
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(stored_bytes(), "") << "the unreadable text is cleared with the sign-out";
}

// Waits until path has had count requests.
bool wait_for_requests(test_support::FakePlatform& platform, const std::string& path, size_t count) {
  // Counts requests since the platform started, not since this call, so the caller passes a
  // running total.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    size_t seen = 0;
    for (const auto& r : platform.requests()) seen += r.path == path;
    if (seen >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A signal while the command-line sign-out holds the lock ends it as the
// signal would, but not before the lock is released: the next sign-out
// does not have to wait for it to go stale.
TEST_F(Startup, SignalDuringTheCommandLineSignOutLeavesNoLock) {
  // Each round sends two logout requests, the interrupted one and the follow-up, so the waits are
  // for 1, 3 and 5.
  size_t logouts = 0;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    store_record();
    platform.route("POST", "/api/auth/logout", [](const test_support::Request&) {
      // The pause keeps the child waiting for its answer, with the lock held, while the signal
      // arrives.
      std::this_thread::sleep_for(2s);
      return json_answer(200, "{}");
    });
    // The sandbox runs tests as a background job, with SIGINT ignored; the
    // program leaves a signal ignored that its caller ignores.
    test_support::ChildProcess cli(
        {.argv = {"env", "--default-signal", CAREPANE_BIN, "--velto-signout"}, .echo = false});
    ASSERT_TRUE(wait_for_requests(platform, "/api/auth/logout", ++logouts)) << signo;
    ASSERT_TRUE(std::filesystem::exists(ss::signin_dir() / "device.lock")) << signo;
    cli.signal(signo);
    // SIGHUP (1), SIGINT (2) and SIGTERM (15) give 129, 130 and 143.
    EXPECT_EQ(cli.wait_exit(10s), 128 + signo);
    EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "device.lock")) << signo;

    answer("/api/auth/logout", 200, "{}");
    const auto next = run_cli({"--velto-signout"});
    ++logouts;
    EXPECT_EQ(next.code, 0) << signo;
    // The interrupted run left the record in place, so this one still has something to remove.
    EXPECT_EQ(next.out, Lines{"shared sign-in: signed out (record removed)"}) << signo;
  }
}

}  // namespace
