// The built-in command table against the framework's own manifests: a body
// under a misspelt name would leave its command answering "not found".
#include "builtins.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

// "plugin:<area>|<command>" for every command of the default sets, by area.
std::map<std::string, std::set<std::string>> default_keys() {
  std::map<std::string, std::set<std::string>> keys;
  for (const auto& [name, manifest] : fw::core_manifests()) {
    if (name == "core" || !manifest.default_set) continue;
    const std::string area = name.substr(std::string("core:").size());
    for (const std::string& permission : manifest.default_set->permissions)
      for (const std::string& command : manifest.permissions.at(permission).allow)
        keys[area].insert("plugin:" + area + "|" + command);
  }
  return keys;
}

std::string area_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

TEST(Builtins, EveryBodyIsADefaultCommandAndEveryBuiltAreaIsComplete) {
  fw::detail::Builtins builtins;
  fw::detail::register_builtins(builtins);
  const auto defaults = default_keys();

  std::map<std::string, std::set<std::string>> registered;
  for (const std::string& key : builtins.keys()) {
    EXPECT_TRUE(registered[area_of(key)].insert(key).second) << "registered twice: " << key;
    EXPECT_NE(builtins.find(key), nullptr) << key;
  }
  for (const auto& [area, keys] : registered) {
    ASSERT_TRUE(defaults.contains(area)) << "no such area: " << area;
    EXPECT_EQ(keys, defaults.at(area)) << area;
  }
  for (const char* area : {"path", "window", "webview", "app"}) EXPECT_TRUE(registered.contains(area)) << area;
  EXPECT_FALSE(registered.contains("event")) << "event commands are answered by the event module";
  EXPECT_EQ(builtins.find("plugin:window|set_title"), nullptr) << "commands outside the defaults stay unbuilt";
  EXPECT_EQ(builtins.find("plugin:window|inner_size "), nullptr);
}

TEST(Builtins, AreasAreRegisteredInStartUpOrder) {
  fw::detail::Builtins builtins;
  fw::detail::register_builtins(builtins);
  const std::vector<std::string> order = {"path", "window", "webview", "app", "resources", "image", "menu", "tray"};
  std::vector<std::string> seen;
  for (const std::string& key : builtins.keys())
    if (seen.empty() || seen.back() != area_of(key)) seen.push_back(area_of(key));
  size_t at = 0;
  for (const std::string& area : seen) {
    while (at < order.size() && order[at] != area) ++at;
    EXPECT_LT(at, order.size()) << area << " out of order in " << testing::PrintToString(seen);
  }
}

}  // namespace
