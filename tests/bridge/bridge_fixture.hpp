// The real program in the test sandbox, with the injected bridge script in
// front of every page: the fake platform serves the pages, the pages post what
// they saw to /__observe, and the test reads the observations, the fake
// platform's request log and the recording stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"
#include "test_support/shell_page.hpp"
#include "velto/build_settings.hpp"

namespace bridge_test {

using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

inline constexpr const char* kApp = "app.velto.ir";
inline const std::string kStartUrl(velto::START_URL);

// Page-side helpers in front of every test page. `early` is read before any
// other script of the page runs, so it shows what the init script left.
inline const std::string kHelpers =
    "\nconst early = { panel: window.__VL_PANEL_URL, boot: window.__VL_BOOT_LANG };" +
    page_helpers(20ms) + R"JS(
// Window messages to this window are delivered in the order they were posted:
// once a message of our own comes back, every message posted before it has
// been handled.
function roundTrip() {
  return new Promise(resolve => {
    const tag = 'fence-' + Math.random();
    const seen = e => { if (e.data === tag) { removeEventListener('message', seen); resolve(); } };
    addEventListener('message', seen);
    postMessage(tag, '*');
  });
}
// Two rounds: a message that a handler of the first round posts is in by the end of the second.
async function settle() { await roundTrip(); await roundTrip(); }
)JS";

inline std::string page(const std::string& scenario) { return scenario_page(kHelpers, scenario); }

class BridgeE2E : public ::testing::Test {
 protected:
  FakePlatform platform;
  StandIns stand_ins;
  std::unique_ptr<ShellProcess> shell;

  void start(std::vector<std::string> args = {}) {
    shell = std::make_unique<ShellProcess>(shell_options(CAREPANE_BIN, stand_ins, std::move(args)));
  }

  // The oldest observation not yet taken that has `key`; a missing one fails
  // the test, and so does any page error seen on the way.
  json observe(const std::string& key, std::chrono::milliseconds timeout = 30s) {
    auto seen = platform.wait_observation_where(
        [&key](const json& j) { return j.is_object() && (j.contains(key) || j.contains("error")); },
        timeout);
    EXPECT_TRUE(seen.has_value()) << "no observation with \"" << key << "\" in time";
    if (!seen) return json::object();
    EXPECT_FALSE(seen->contains("error")) << "page error: " << (*seen)["error"];
    return *seen;
  }

  // The pages loaded so far, in order: path, then "?query" when there is one.
  std::vector<std::string> page_loads() const {
    std::vector<std::string> loads;
    for (const auto& r : platform.requests()) {
      if (r.method != "GET" || r.path == "/favicon.ico") continue;
      loads.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    }
    return loads;
  }

  // Arguments after argv[0] of every recorded call.
  static std::vector<std::vector<std::string>> argvs(const std::vector<StandInCall>& calls) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls) out.emplace_back(c.argv.begin() + 1, c.argv.end());
    return out;
  }
};

}  // namespace bridge_test
