#pragma once
// The end-to-end fixture: the real program in the test sandbox. The fake
// platform serves the pages, a page drives the shell through the framework's
// page interface and posts what it saw back to the fake platform, where the
// test reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"
#include "test_support/shell_page.hpp"
#include "velto/build_settings.hpp"

namespace shell_e2e {

using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

inline constexpr const char* kApp = "app.velto.ir";
inline constexpr const char* kStartPath = "/app/carepane";

// Page-side helpers in front of every test page. `early` is taken before any
// other script of the page runs, so it shows what the init script left.
inline const std::string kHelpers =
    "\nconst early = { panel: window.__VL_PANEL_URL, boot: window.__VL_BOOT_LANG };" +
    page_helpers(50ms) + R"JS(
async function go(path) {  // waits until the test lets the page go on
  for (;;) { const r = await fetch(path); if ((await r.text()) === 'go') return; await sleep(100); }
}
function geolocation() {
  return new Promise(res => navigator.geolocation.getCurrentPosition(
      () => res('granted'), e => res(e.code), { timeout: 3000 }));
}
)JS";

inline std::string page(const std::string& scenario) { return scenario_page(kHelpers, scenario); }

class ShellE2E : public ::testing::Test {
 protected:
  FakePlatform platform;
  StandIns stand_ins{{"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}};
  std::unique_ptr<ShellProcess> shell;

  void start(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
             std::vector<std::string> unset = {}) {
    ProcessOptions options = shell_options(VELTO_CAREPANE, stand_ins, std::move(args));
    for (auto& [k, v] : env) options.env[k] = v;
    options.unset_env = std::move(unset);
    shell = std::make_unique<ShellProcess>(std::move(options));
  }

  void stop() {
    if (shell) shell->terminate();
    shell.reset();
  }

  // The next observation; a missing one fails the test with the shell's last words.
  json observe(std::chrono::milliseconds timeout = 30s) {
    auto seen = platform.wait_observation(timeout);
    EXPECT_TRUE(seen.has_value()) << "no observation in time";
    if (seen && seen->contains("error")) ADD_FAILURE() << "page error: " << (*seen)["error"];
    return seen.value_or(json::object());
  }

  // A GET route answering "go" once the flag is set.
  std::shared_ptr<std::atomic<bool>> gate(const std::string& path) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    platform.route("GET", path, [flag](const Request&) {
      return Response{200, "text/plain", flag->load() ? "go" : "wait", {}};
    });
    return flag;
  }

  static std::vector<std::vector<std::string>> argvs(const std::vector<StandInCall>& calls) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls) out.emplace_back(c.argv.begin() + 1, c.argv.end());
    return out;
  }
};

inline std::string err(const json& result) {
  return result.value("err", std::string("<resolved>"));
}
inline bool resolved_null(const json& result) {
  return result.contains("ok") && result["ok"].is_null();
}

inline const std::string kStartUrl(velto::START_URL);

}  // namespace shell_e2e
