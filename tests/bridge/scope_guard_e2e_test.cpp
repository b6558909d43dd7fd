// The scope guard in the real program: windows that the platform host sends
// to its launcher come back to their panel, a few times at most.
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace bridge_test {
namespace {

// The first load of the built-in start address, as the request log has it.
const std::string kStartLoad = kStartUrl.substr(std::string("https://app.velto.ir").size());

// A launcher page: what it saw, with the guard's bounce record. The guard
// writes that record before every return, so a record that is absent (or has
// not moved on) shows that the guard left the page alone.
const std::string kLauncher = page(R"JS(
  await post({ stayed: location.pathname + location.search,
               bounce: JSON.parse(sessionStorage.getItem('velto.scope.bounce')) });
)JS");

// A page that came back: where it is, how long the history is, which window.
const std::string kReturned = page(R"JS(
  await post({ returned: location.href, history: history.length, boot: typeof early.boot,
               bounce: JSON.parse(sessionStorage.getItem('velto.scope.bounce')) });
)JS");

// Goes on once the page has completely loaded: an address set before that
// would replace the page's history entry instead of adding one.
std::string go_to(const std::string& address) {
  return page(
      "await new Promise(r => addEventListener('load', () => setTimeout(r, 0)));\n"
      "location.href = " +
      json(address).dump() + ";");
}

// Serves `first` on the first load of host + path and `later` on every later one.
void first_then(FakePlatform& platform, const std::string& path, std::string first,
                std::string later) {
  auto loads = std::make_shared<std::atomic<int>>(0);
  platform.route("GET", kApp, path,
                 [=](const Request&) { return html(loads->fetch_add(1) == 0 ? first : later); });
}

struct MainCase {
  const char* name;
  std::string start;    // command-line start address; empty: none
  std::string sent_to;  // where the first page sends the window
  std::string back_to;  // the address it returns to; empty: it stays
};

// CTest names each case by what this prints.
void PrintTo(const MainCase& c, std::ostream* os) { *os << c.name; }

class MainWindowGuard : public BridgeE2E, public ::testing::WithParamInterface<MainCase> {};

TEST_P(MainWindowGuard, ReturnsFromTheLauncherToItsStart) {
  const auto& c = GetParam();
  const std::string start_path =
      c.start.empty() ? "/app/carepane" : c.start.substr(c.start.find("/app/"));
  const std::string path_only = start_path.substr(0, start_path.find('?'));
  first_then(platform, path_only, go_to(c.sent_to), kReturned);
  platform.page(kApp, "/", kLauncher);
  platform.page(kApp, "/home", kLauncher);
  start(c.start.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.start});

  const std::string first_load = c.start.empty() ? kStartLoad : start_path;
  if (c.back_to.empty()) {
    const json seen = observe("stayed");
    EXPECT_EQ(seen["stayed"], c.sent_to);
    EXPECT_TRUE(seen["bounce"].is_null()) << "the guard sent the page back: " << seen;
    EXPECT_EQ(page_loads(), (std::vector<std::string>{first_load, c.sent_to}));
  } else {
    const json seen = observe("returned");
    EXPECT_EQ(seen["returned"], c.back_to);
    EXPECT_EQ(seen["history"], 2) << "the return replaced the launcher's history entry";
    EXPECT_EQ(seen["bounce"]["n"], 1);
    EXPECT_EQ(page_loads(), (std::vector<std::string>{first_load, c.sent_to, first_load}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, MainWindowGuard,
    ::testing::Values(MainCase{"RootToStartUrl", "", "/", kStartUrl},
                      MainCase{"HomeToTheCommandLineStart", "https://app.velto.ir/app/other?x=1",
                               "/home", "https://app.velto.ir/app/other?x=1"},
                      MainCase{"LauncherWithNextStays", "", "/?next=%2Fapp%2Fcarepane", ""},
                      MainCase{"LauncherWithTicketStays", "", "/home?ticket=abc", ""},
                      MainCase{"BrowserPanelNeverReturns", "https://app.velto.ir/app/browser", "/",
                               ""}));

// A panel window comes back to the built-in start, not to its own first page
// and not to the main window's command-line start.
TEST_F(BridgeE2E, PanelWindowReturnsToTheBuiltInStart) {
  platform.page(kApp, "/app/other", page(R"JS(
    const opened = await call('velto_open_window',
        { url: 'https://app.velto.ir/app/battle', label: 'velto-battle-1' });
    if (!('ok' in opened)) throw new Error('open: ' + opened.err);
  )JS"));
  platform.page(kApp, "/app/battle", go_to("/home"));
  platform.page(kApp, "/home", kLauncher);
  platform.page(kApp, "/app/carepane", kReturned);
  start({"https://app.velto.ir/app/other"});

  const json seen = observe("returned");
  EXPECT_EQ(seen["returned"], kStartUrl);
  EXPECT_EQ(seen["boot"], "undefined") << "it came back in the main window";
  EXPECT_EQ(seen["history"], 2);
  EXPECT_EQ(page_loads(),
            (std::vector<std::string>{"/app/other", "/app/battle", "/home", kStartLoad}));
}

// A start page that always goes to the launcher: three returns in quick
// succession, then the window stays on the launcher.
TEST_F(BridgeE2E, TheFourthQuickReturnDoesNotHappen) {
  auto visits = std::make_shared<std::atomic<int>>(0);
  platform.page(kApp, "/app/carepane", go_to("/"));
  platform.route("GET", kApp, "/", [visits](const Request&) {
    return html(page("const visit = " + std::to_string(++*visits) + ";\n" + R"JS(
      await post({ visit, bounce: JSON.parse(sessionStorage.getItem('velto.scope.bounce')) });
    )JS"));
  });
  start();

  const json fourth =
      platform.wait_observation_where([](const json& j) { return j.value("visit", 0) == 4; }, 30s)
          .value_or(json::object());
  ASSERT_TRUE(fourth.contains("bounce")) << "no fourth visit of the launcher";
  EXPECT_EQ(fourth["bounce"]["n"], 3) << "the record moved on: the guard acted a fourth time";
  EXPECT_EQ(page_loads(), (std::vector<std::string>{kStartLoad, "/", kStartLoad, "/", kStartLoad,
                                                    "/", kStartLoad, "/"}));
}

}  // namespace
}  // namespace bridge_test
