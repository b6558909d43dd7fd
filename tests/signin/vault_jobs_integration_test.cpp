/*
 * Calls the vault functions and the mint, adopt and forget jobs directly, then checks what they
 * left behind. The Vault tests compare the library's view of the entry with that of secret-tool, a
 * separate client of the same Secret Service. The Jobs tests script the platform's answers first,
 * then compare the jobs' results, log lines, stored record and requests. A result is true or false
 * for what happened, or an error whose text also ends the log line.
 */
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

#include "sandbox_fixture.hpp"
#include "signin_detail.hpp"

namespace ss = shared_signin;
namespace detail = velto::signin::detail;
using namespace signin_test;
using namespace std::chrono_literals;

namespace {

// Output of a shell command line, with the exit code.
std::pair<std::string, int> shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::array<char, 512> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  // pclose waits for the command and returns a wait status, from which the exit code must be
  // taken; -1 marks a command ended by a signal. For a pipeline the code is that of its last
  // command.
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Vault, StoreReadDelete) {
  const auto entry = ss::vault_entry_spec();
  EXPECT_EQ(entry.service, "ir.velto.desktop.signin");
  EXPECT_EQ(entry.user, "shared");
  // Also empties whatever an earlier test left, so the next check starts from no record.
  ASSERT_TRUE(ss::delete_shared_record(entry).has_value()) << "deleting nothing succeeds";
  EXPECT_FALSE(stored().has_value());

  const std::string text = store_record();
  // The lookup names the attributes service and username, so our entry must be stored under
  // exactly these for other programs to find it.
  EXPECT_EQ(shell("secret-tool lookup service ir.velto.desktop.signin username shared"),
            std::make_pair(text, 0));
  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(ss::encode_shared_record(*record), text);

  ASSERT_TRUE(ss::delete_shared_record(entry).has_value());
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(ss::delete_shared_record(entry).has_value());
}

TEST(Vault, FindsAnEntryStoredByAnotherProgram) {
  const std::string text = R"([1,"other-7","0123456789abcdef",5])";
  ASSERT_EQ(shell("printf '%s' '" + text +
                  "' | secret-tool store --label=other service ir.velto.desktop.signin username shared")
                .second,
            0);
  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "other-7");
  EXPECT_EQ(record->updated_at, 5);
  const std::string ours = store_record();
  // Counts the bracketed header lines, one for each item found. Searching by service alone would
  // also count a second item stored under another user name.
  const auto listing = shell("secret-tool search --all service ir.velto.desktop.signin 2>&1 | grep -c '^\\['").first;
  EXPECT_EQ(listing, "1\n") << "our store replaces the other program's item";
  EXPECT_EQ(ss::encode_shared_record(stored().value()), ours);

  ASSERT_EQ(shell("printf '%s' '{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"short\"}' | secret-tool store "
                  "--label=other service ir.velto.desktop.signin username shared")
                .second,
            0);
  EXPECT_FALSE(stored().has_value()) << "an invalid record reads as none, not as an error";
  // Deleting must work on text that does not read as a record; the empty lookup after it shows the
  // entry is really gone.
  ASSERT_TRUE(ss::delete_shared_record(ss::vault_entry_spec()).has_value());
  EXPECT_EQ(shell("secret-tool lookup service ir.velto.desktop.signin username shared").first, "");
}

class Jobs : public SandboxTest {
 public:
  using JobResult = detail::JobResult;
  // mint needs both answers, the ticket and the session; adopt uses only the second. The
  // parameters let a failure case spoil one field of an otherwise good reply.
  void platform_signs_in(const std::string& user_id = "u1", const std::string& refresh = kRefresh) {
    answer("/api/sso/ticket", 200, R"({"ticket":")" + kTicket + R"("})");
    answer("/api/sso/client-session", 200, session_body(user_id, refresh));
  }
  JobResult mint(const std::string& access, std::string* log = nullptr) {
    JobResult result;
    const std::string out = stderr_of([&] { result = detail::run_mint_job(ss::signin_dir(), access); });
    if (log) *log = out;
    return result;
  }
};

TEST_F(Jobs, MintWritesTheSharedRecord) {
  platform_signs_in();
  std::string log;
  EXPECT_EQ(mint("access-1", &log), detail::JobResult(true));
  EXPECT_EQ(log, "[velto-signin] mint: shared record written\n");
  const auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, "u1");
  EXPECT_EQ(record->refresh_token, kRefresh);
  EXPECT_EQ(requests_to("/api/sso/ticket").at(0).header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests_to("/api/sso/client-session").at(0).body, R"({"ticket":")" + kTicket + R"("})");
  EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "device.lock"));
}

struct MintFailure {
  const char* name;
  std::function<void(Jobs&)> arrange;
  std::string access;
  std::string error;
};

TEST_F(Jobs, MintFailures) {
  // The refused ticket comes with a well-formed body, so the status has to win over it.
  const MintFailure cases[] = {
      {"blank token", [](Jobs& t) { t.platform_signs_in(); }, "   ", "bad-token"},
      {"ticket refused", [](Jobs& t) { t.answer("/api/sso/ticket", 401, R"({"ticket":"0123456789abcdef"})"); },
       "a", "refused"},
      {"ticket 500", [](Jobs& t) { t.answer("/api/sso/ticket", 500, "{}"); }, "a", "unavailable"},
      {"ticket not JSON", [](Jobs& t) { t.answer("/api/sso/ticket", 200, "nope"); }, "a", "bad-reply"},
      {"session refused",
       [](Jobs& t) {
         // Both steps are set up, then the second is replaced, so the job fails after it has
         // obtained a ticket.
         t.platform_signs_in();
         t.answer("/api/sso/client-session", 403, "{}");
       },
       "a", "refused"},
      {"user id of 65", [](Jobs& t) { t.platform_signs_in(std::string(65, 'u')); }, "a", "no-vault"},
      {"short refresh token", [](Jobs& t) { t.platform_signs_in("u2", "short"); }, "a", "no-vault"},
  };
  // Stored once for the whole table, as no case may change it.
  const std::string before = store_record(kRefresh, "before");
  for (const auto& c : cases) {
    c.arrange(*this);
    std::string log;
    EXPECT_EQ(mint(c.access, &log), detail::JobResult(std::unexpected(c.error))) << c.name;
    EXPECT_EQ(log, "[velto-signin] mint: " + c.error + "\n") << c.name;
    EXPECT_EQ(ss::encode_shared_record(stored().value()), before) << c.name << ": the record stays as it was";
  }
  // Seven cases give six requests, which also shows that a 500 is not retried.
  EXPECT_EQ(requests_to("/api/sso/ticket").size(), std::size(cases) - 1) << "a blank token is never sent";
}

TEST_F(Jobs, BusyWhenAnotherProcessHoldsTheLock) {
  platform_signs_in();
  hold_lock_elsewhere();
  std::string log;
  EXPECT_EQ(mint("a", &log), detail::JobResult(std::unexpected("busy")));
  EXPECT_EQ(log, "[velto-signin] mint: busy\n");
  log = stderr_of([&] { EXPECT_EQ(detail::run_adopt_job(ss::signin_dir(), kTicket), JobResult(std::unexpected("busy"))); });
  EXPECT_EQ(log, "[velto-signin] adopt: busy\n");
  log = stderr_of([&] { EXPECT_EQ(detail::run_forget_job(ss::signin_dir()), JobResult(std::unexpected("busy"))); });
  EXPECT_EQ(log, "[velto-signin] forget: busy\n");
  EXPECT_TRUE(platform.requests().empty());
  // Without the lock no sign-out took place, so no marker may tell other programs of one.
  EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "signed-out-at"));
}

TEST_F(Jobs, AdoptTakesTheTicketAsGiven) {
  platform_signs_in("adopted");
  std::string log = stderr_of([&] { EXPECT_EQ(detail::run_adopt_job(ss::signin_dir(), " \t"), JobResult(std::unexpected("bad-ticket"))); });
  EXPECT_EQ(log, "[velto-signin] adopt: bad-ticket\n");
  log = stderr_of([&] { EXPECT_EQ(detail::run_adopt_job(ss::signin_dir(), " t1 "), JobResult(true)); });
  EXPECT_EQ(log, "[velto-signin] adopt: shared record written\n");
  EXPECT_EQ(stored().value().user_id, "adopted");
  EXPECT_TRUE(requests_to("/api/sso/ticket").empty());
  // The blank check does not trim what is sent: " \t" is turned away, while " t1 " goes out with
  // its spaces.
  EXPECT_EQ(requests_to("/api/sso/client-session").at(0).body, R"({"ticket":" t1 "})");
}

TEST_F(Jobs, ForgetTwice) {
  answer("/api/auth/logout", 200, "{}");
  store_record();
  std::string log = stderr_of([&] { EXPECT_EQ(detail::run_forget_job(ss::signin_dir()), JobResult(true)); });
  EXPECT_EQ(log, "[velto-signin] forget: record removed\n");
  const int64_t first = ss::read_signed_out_at(ss::signin_dir());
  EXPECT_GT(first, 0);
  EXPECT_FALSE(stored().has_value());

  log = stderr_of([&] { EXPECT_EQ(detail::run_forget_job(ss::signin_dir()), JobResult(false)); });
  EXPECT_EQ(log, "[velto-signin] forget: no record\n");
  // A forget without a record still moves the marker forward, so the two sign-outs stay distinct.
  EXPECT_GT(ss::read_signed_out_at(ss::signin_dir()), first);
  const auto logouts = requests_to("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u) << "no record, no logout request";
  EXPECT_EQ(logouts[0].body, R"({"everywhere":true,"refreshToken":")" + kRefresh + R"("})");
}

TEST(JobsOffline, SignOutWithThePlatformDownStillRemovesTheRecord) {
  store_record();
  const auto context = ss::make_signin_context(ss::signin_dir());
  const auto removed = ss::sign_out_everywhere(context);
  // The outer value says the sign-out went through, the inner one whether a record was removed. An
  // unanswered logout request affects neither.
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(stored().has_value());
  // Other running programs learn of the sign-out from the marker, so it must be written without
  // the platform too.
  EXPECT_GT(ss::read_signed_out_at(context.dir), 0);
}

}  // namespace
