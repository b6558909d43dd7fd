// Without any Secret Service on the session bus.
#include "sandbox_fixture.hpp"
#include "signin_detail.hpp"
#include "test_support/process.hpp"
#include "velto/signin.hpp"

namespace ss = shared_signin;
using namespace signin_test;
using namespace std::chrono_literals;

namespace {

TEST(NoVault, EveryVaultCallIsAnErrorText) {
  const auto entry = ss::vault_entry_spec();
  const auto read = ss::read_shared_record(entry);
  // Must be fatal, because error() may only be called on a result that holds no value.
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(ss::store_shared_record(entry, "{}").has_value());
  EXPECT_FALSE(ss::delete_shared_record(entry).has_value());
}

TEST(NoVault, OperationsReportNoVault) {
  const auto context = ss::make_signin_context(ss::signin_dir());
  EXPECT_EQ(ss::sign_out_everywhere(context).error().text(), "no-vault");
  // A sign-out that fails at the vault must not leave a signed-out time behind; 0 means there is
  // none.
  EXPECT_EQ(ss::read_signed_out_at(context.dir), 0) << "no marker is written";
  // Startup doesn't fail without a vault: it logs the reason and falls back to the app's own
  // sign-in.
  std::string log = stderr_of([] { velto::signin::shared_signin_startup("https://app.velto.ir/app/carepane"); });
  EXPECT_EQ(log, "[velto-signin] start: own sign-in (no-vault)\n");
  log = stderr_of([] { EXPECT_EQ(velto::signin::detail::run_forget_job(ss::signin_dir()).error(), "no-vault"); });
  EXPECT_EQ(log, "[velto-signin] forget: no-vault\n");
}

TEST(NoVault, MintReportsNoVaultWhenStoringFails) {
  test_support::FakePlatform platform;
  // Both exchanges succeed, so the job gets as far as storing the record and no-vault can't be
  // hiding a network error.
  platform.route("POST", "/api/sso/ticket", [](auto&) { return json_answer(200, R"({"ticket":")" + kTicket + R"("})"); });
  platform.route("POST", "/api/sso/client-session", [](auto&) { return json_answer(200, session_body("u1", kRefresh)); });
  const std::string log = stderr_of(
      [] { EXPECT_EQ(velto::signin::detail::run_mint_job(ss::signin_dir(), "access").error(), "no-vault"); });
  EXPECT_EQ(log, "[velto-signin] mint: no-vault\n");
}

TEST(NoVault, CommandLine) {
  // Asking for the state without a vault counts as signed out and exits with 0.
  test_support::ChildProcess state({.argv = {CAREPANE_BIN, "--velto-signin-state"}, .echo = false});
  EXPECT_EQ(state.wait_exit(20s), 0);
  EXPECT_EQ(state.stdout_lines(), std::vector<std::string>{"shared sign-in: signed out"});
  test_support::ChildProcess signout({.argv = {CAREPANE_BIN, "--velto-signout"}, .echo = false});
  // Sign-out, in contrast, must tell the caller that it didn't happen: exit code 2, with the
  // message kept off stdout so that scripts reading stdout see nothing.
  EXPECT_EQ(signout.wait_exit(20s), 2);
  EXPECT_EQ(signout.lines(), std::vector<std::string>{"shared sign-in: sign-out failed (no-vault)"});
  EXPECT_TRUE(signout.stdout_lines().empty());
}

}  // namespace
