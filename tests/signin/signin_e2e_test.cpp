// The sign-in in the real program: a page on the fake platform drives the
// commands, and other processes sign out while the window is open.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "sandbox_fixture.hpp"
#include "test_support/process.hpp"
#include "test_support/shell_page.hpp"
#include "velto/build_settings.hpp"

namespace ss = shared_signin;
using namespace signin_test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kStartUrl(velto::START_URL);

const std::string kPageHelpers = "\nconst early = { panel: window.__VL_PANEL_URL };" +
                                 test_support::page_helpers(20ms) + R"JS(
function site_data() { return { cookie: document.cookie, stored: localStorage.getItem('k'), href: location.href }; }
function leave_site_data() { document.cookie = 'c=1; path=/; Secure; max-age=3600'; localStorage.setItem('k', 'v'); }
)JS";

std::string page(const std::string& scenario) { return test_support::scenario_page(kPageHelpers, scenario); }

class SigninE2E : public SandboxTest {
 public:
  std::unique_ptr<test_support::ShellProcess> shell;

  // The start page: the first load runs first_load, every later one posts
  // what is left of the site's data.
  void start_page(const std::string& first_load) {
    auto loads = std::make_shared<std::atomic<int>>(0);
    const std::string first = page(first_load);
    const std::string later = page(R"JS(
      const t0 = Date.now();
      while (document.cookie !== '' && Date.now() - t0 < 8000) await sleep(100);
      await post({ step: 'reloaded', waited: Date.now() - t0, ...site_data() });)JS");
    platform.route("GET", "/app/carepane", [=](const test_support::Request&) {
      return test_support::html(loads->fetch_add(1) == 0 ? first : later);
    });
  }

  // with_default_signals: the program starts with every signal at its
  // default action; the sandbox runs tests as a background job, with SIGINT
  // ignored, and a program keeps a signal its caller ignores ignored.
  void launch(bool with_default_signals = false) {
    std::vector<std::string> argv = {CAREPANE_BIN};
    if (with_default_signals) argv.insert(argv.begin(), {"env", "--default-signal"});
    shell = std::make_unique<test_support::ShellProcess>(
        test_support::ProcessOptions{.argv = std::move(argv), .env = {{"LANG", "en_US.UTF-8"}}});
  }

  // The step's observation. Without one in time the test fails and ends here:
  // what follows would read members of an observation that never came.
  json observe(const std::string& step, std::chrono::milliseconds timeout = 30s) {
    auto seen = platform.wait_observation_where(
        [&](const json& j) { return j.value("step", "") == step || j.contains("error"); }, timeout);
    if (!seen) throw std::runtime_error("no '" + step + "' observation in time");
    if (seen->contains("error")) ADD_FAILURE() << "page error: " << (*seen)["error"];
    return std::move(*seen);
  }

  void platform_signs_in() {
    answer("/api/sso/ticket", 200, R"({"ticket":")" + kTicket + R"("})");
    answer("/api/sso/client-session", 200, session_body("u1", kRefresh));
    answer("/api/auth/logout", 200, "{}");
  }
};

TEST_F(SigninE2E, CommandsFromTheMainPage) {
  platform_signs_in();
  start_page(R"JS(
    const steps = [
      ['state0', 'velto_signin_state'], ['mint', 'velto_signin_mint', { access: 'access-1' }],
      ['state1', 'velto_signin_state'], ['blank', 'velto_signin_mint', { access: '   ' }],
      ['no-arg', 'velto_signin_share', {}], ['share-blank', 'velto_signin_share', { ticket: ' ' }],
      ['forget1', 'velto_signin_forget'], ['forget2', 'velto_signin_forget']];
    leave_site_data();
    for (const [step, cmd, args] of steps) await post({ step, r: await call(cmd, args) });
  )JS");
  launch();
  EXPECT_EQ(observe("state0")["r"], json({{"ok", {{"signed_in", false}}}}));
  EXPECT_EQ(observe("mint")["r"], json({{"ok", true}}));
  EXPECT_EQ(observe("state1")["r"], json({{"ok", {{"signed_in", true}}}}));
  EXPECT_EQ(observe("blank")["r"], json({{"err", "bad-token"}}));
  EXPECT_TRUE(observe("no-arg")["r"].contains("err"));
  EXPECT_EQ(observe("share-blank")["r"], json({{"err", "bad-ticket"}}));
  EXPECT_EQ(observe("forget1")["r"], json({{"ok", true}}));
  EXPECT_EQ(observe("forget2")["r"], json({{"ok", false}}));
  EXPECT_FALSE(stored().has_value());

  // velto_signin_forget leaves this program's last seen sign-out alone, so
  // its own watcher wipes the page and shows the start address.
  const json after = observe("reloaded");
  EXPECT_EQ(after["cookie"], "");
  EXPECT_TRUE(after["stored"].is_null());
  EXPECT_EQ(after["href"], kStartUrl);
  for (const char* line : {"[velto-signin] start: own sign-in (no-record)", "[velto-signin] mint: shared record written",
                           "[velto-signin] mint: bad-token", "[velto-signin] adopt: bad-ticket",
                           "[velto-signin] forget: record removed", "[velto-signin] forget: no record",
                           "[velto-signin] signed out elsewhere: clearing"})
    EXPECT_TRUE(shell->wait_for_line(line, 5s)) << line;
  for (const auto& line : shell->lines()) EXPECT_EQ(line.find("access-1"), std::string::npos) << line;
}

TEST_F(SigninE2E, ForgetHereClearsThePageOnce) {
  store_record();
  answer("/api/auth/refresh", 500, "{}");
  answer("/api/auth/logout", 200, "{}");
  // The command's own answer may not reach the page: it navigates away at once.
  start_page("leave_site_data(); await call('velto_signin_forget_here');");
  launch();
  const json after = observe("reloaded");
  EXPECT_EQ(after["cookie"], "");
  EXPECT_TRUE(after["stored"].is_null());
  EXPECT_EQ(after["href"], kStartUrl);
  EXPECT_TRUE(shell->wait_for_line("[velto-signin] forget: record removed", 5s));
  EXPECT_TRUE(shell->wait_for_line("[velto-signin] forget: this app clears its cookies now", 5s));
  EXPECT_FALSE(stored().has_value());
  std::this_thread::sleep_for(3500ms);  // two watcher ticks
  for (const auto& line : shell->lines()) EXPECT_EQ(line.find("signed out elsewhere"), std::string::npos) << line;
  EXPECT_FALSE(platform.wait_observation_where([](const json& j) { return j.value("step", "") == "reloaded"; }, 10ms))
      << "no second wipe";
}

TEST_F(SigninE2E, SignOutElsewhereWipesThePage) {
  answer("/api/auth/logout", 200, "{}");
  start_page("leave_site_data(); await post({ step: 'ready', ...site_data() });");
  launch();
  EXPECT_EQ(observe("ready")["cookie"], "c=1");
  store_record();
  test_support::ChildProcess other({.argv = {CAREPANE_BIN, "--velto-signout"}});
  ASSERT_EQ(other.wait_exit(20s), 0);
  EXPECT_TRUE(shell->wait_for_line("[velto-signin] signed out elsewhere: clearing this app's cookies", 5s));
  const json after = observe("reloaded", 10s);
  EXPECT_EQ(after["cookie"], "");
  EXPECT_TRUE(after["stored"].is_null());
}

TEST_F(SigninE2E, PanelWindowGetsNoExceptFromForget) {
  platform_signs_in();
  store_record();
  answer("/api/auth/refresh", 500, "{}");
  start_page("await post({ step: 'main', r: await call('velto_open_window', "
             "{ url: 'https://app.velto.ir/app/panel', label: 'velto-battle-1' }) });");
  platform.page("app.velto.ir", "/app/panel", page(R"JS(
    const r = {};
    for (const cmd of ['velto_signin_state', 'velto_signin_mint', 'velto_signin_share', 'velto_signin_forget_here'])
      r[cmd] = await call(cmd, { access: 'a', ticket: 't' });
    r.velto_signin_forget = await call('velto_signin_forget');
    await post({ step: 'panel', r });)JS"));
  launch();
  EXPECT_EQ(observe("main")["r"], json({{"ok", nullptr}}));
  const json r = observe("panel")["r"];
  for (const char* cmd : {"velto_signin_state", "velto_signin_mint", "velto_signin_share", "velto_signin_forget_here"})
    EXPECT_EQ(r[cmd], json({{"err", "no"}})) << cmd;
  EXPECT_EQ(r["velto_signin_forget"], json({{"ok", true}}));
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(requests_to("/api/sso/ticket").empty());
}

TEST_F(SigninE2E, StartUpHandsTheSessionToThePlatform) {
  store_record();
  answer("/api/auth/refresh", 200, R"({"token":"access-new","refreshToken":"renewed-refresh-token-0123456789"})");
  answer("/api/sso/ticket", 200, R"({"ticket":")" + kTicket + R"("})");
  platform.route("GET", "/api/sso/session", [](const test_support::Request&) {
    return test_support::html(page("await post({ step: 'hand-off', href: location.href, early });"));
  });
  launch();
  const json seen = observe("hand-off");
  EXPECT_EQ(seen["href"], "https://app.velto.ir/api/sso/session?ticket=" + kTicket +
                              "&next=%2Fapp%2Fcarepane%3Fstandalone%3D1%26sv%3D1.0.0.10");
  EXPECT_EQ(seen["early"]["panel"], kStartUrl);
  EXPECT_TRUE(shell->wait_for_line("[velto-signin] start: shared session \u2192 ticket hand-off", 5s));
  EXPECT_EQ(stored().value().refresh_token, "renewed-refresh-token-0123456789");
}

// The command-line sign-out of the real program: its exit code (-1 when it
// did not end in time) and its one line.
std::pair<int, std::string> cli_sign_out() {
  test_support::ChildProcess cli({.argv = {CAREPANE_BIN, "--velto-signout"}, .echo = false});
  const int code = cli.wait_exit(20s).value_or(-1);
  const auto out = cli.stdout_lines(), err = cli.lines();
  return {code, !out.empty() ? out.front() : !err.empty() ? err.front() : ""};
}

struct PlantedCase {
  const char* name;
  std::function<void(const std::filesystem::path& marker)> plant;
};

// Whatever stands at the sign-out marker's name, the window opens and the
// command-line sign-out answers, as they do without it.
TEST_F(SigninE2E, NoFileAtTheMarkerNameHoldsTheProgramUp) {
  namespace fs = std::filesystem;
  const PlantedCase cases[] = {
      {"fifo", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }},
      {"directory", [](const fs::path& m) { fs::create_directory(m); }},
      {"link to a fifo",
       [](const fs::path& m) {
         ASSERT_EQ(::mkfifo((m.string() + "-target").c_str(), 0600), 0);
         fs::create_symlink(m.string() + "-target", m);
       }},
      {"socket", [](const fs::path& m) { make_socket(m); }},
  };
  // Each start posts its own step, so a page of an earlier start (reloaded
  // by its watcher after the sign-out) is not taken for this one's.
  auto start = std::make_shared<std::atomic<int>>(0);
  platform.route("GET", "/app/carepane", [start](const test_support::Request&) {
    return test_support::html(page("await post({ step: 'ready-" + std::to_string(start->load()) + "' });"));
  });
  for (const auto& c : cases) {
    start->fetch_add(1);
    const fs::path dir = ss::signin_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    c.plant(dir / "signed-out-at");
    launch();
    observe("ready-" + std::to_string(start->load()));
    EXPECT_TRUE(shell->wait_for_line("[velto-signin] start: own sign-in (no-record)", 5s)) << c.name;
    EXPECT_EQ(cli_sign_out(), std::make_pair(0, std::string("shared sign-in: signed out (no record)"))) << c.name;
    EXPECT_EQ(shell->terminate(), 0) << c.name;
  }
}

// A signal while the program holds the device lock ends it the orderly way,
// and the lock goes with it: the next command-line sign-out succeeds at once
// instead of answering busy until the lock is stale.
class SignalWithTheLockHeld : public SigninE2E {
 public:
  void check_ends_without_the_lock(int signo) {
    ASSERT_TRUE(std::filesystem::exists(ss::signin_dir() / "device.lock")) << signo;
    shell->signal(signo);
    EXPECT_EQ(shell->wait_exit(20s), 0) << signo;
    EXPECT_FALSE(std::filesystem::exists(ss::signin_dir() / "device.lock")) << signo;
    answer("/api/auth/logout", 200, "{}");
    EXPECT_EQ(cli_sign_out(), std::make_pair(0, std::string("shared sign-in: signed out (record removed)"))) << signo;
  }

  // Answers path after a pause; count says how many requests came so far.
  void answer_slowly(const std::string& path, int status, std::string body, std::shared_ptr<std::atomic<int>> count) {
    platform.route("POST", path, [=](const test_support::Request&) {
      count->fetch_add(1);
      std::this_thread::sleep_for(1500ms);
      return json_answer(status, body);
    });
  }

  static bool wait_for(const std::atomic<int>& count, int n) {
    for (int i = 0; i < 1000 && count.load() < n; ++i) std::this_thread::sleep_for(20ms);
    return count.load() >= n;
  }
};

TEST_F(SignalWithTheLockHeld, DuringStartUp) {
  auto refreshes = std::make_shared<std::atomic<int>>(0);
  start_page("await post({ step: 'ready' });");
  int n = 0;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    store_record();
    answer_slowly("/api/auth/refresh", 500, "{}", refreshes);
    launch(true);
    ASSERT_TRUE(wait_for(*refreshes, ++n)) << signo;
    check_ends_without_the_lock(signo);
  }
}

TEST_F(SignalWithTheLockHeld, DuringASignInJob) {
  auto tickets = std::make_shared<std::atomic<int>>(0);
  platform.route("GET", "/app/carepane", [](const test_support::Request&) {
    return test_support::html(page("await post({ step: 'mint', r: await call('velto_signin_mint', { access: 'a-1' }) });"));
  });
  int n = 0;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    platform_signs_in();
    answer_slowly("/api/sso/ticket", 200, R"({"ticket":")" + kTicket + R"("})", tickets);
    launch(true);
    ASSERT_TRUE(wait_for(*tickets, ++n)) << signo;
    check_ends_without_the_lock(signo);  // the job finished: its record is there to remove
  }
}

}  // namespace
