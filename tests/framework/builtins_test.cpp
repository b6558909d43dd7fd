// The built-in command table against the framework's own manifests: a body
// under a misspelt name would leave its command answering "not found".
#include "builtins.hpp"

#include <gtest/gtest.h>

#include <set>

#include "main_thread.hpp"
#include "resolver.hpp"

namespace {

// "plugin:<area>|<command>" for every command of the default sets, by area.
std::map<std::string, std::set<std::string>> default_keys() {
  // A set per area, so a command allowed by two default permissions counts once.
  std::map<std::string, std::set<std::string>> keys;
  for (const auto& [name, manifest] : fw::core_manifests()) {
    // "core" has no area after a colon and is shorter than the prefix cut off below, so substr
    // would throw on it.
    if (name == "core" || !manifest.default_set) continue;
    const std::string area = name.substr(std::string("core:").size());
    // The default set lists permission names, and each must be defined in the same manifest, as
    // at() throws on an unknown one.
    for (const std::string& permission : manifest.default_set->permissions)
      for (const std::string& command : manifest.permissions.at(permission).allow)
        keys[area].insert("plugin:" + area + "|" + command);
  }
  return keys;
}

// "plugin:" is 7 characters long. In "plugin:menu|new" the bar is at 11, so 4 characters are
// taken: "menu".
std::string area_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

TEST(Builtins, EveryBodyIsADefaultCommandAndEveryBuiltAreaIsComplete) {
  fw::detail::Builtins builtins;
  fw::detail::register_builtins(builtins);
  const auto defaults = default_keys();

  std::map<std::string, std::set<std::string>> registered;
  for (const std::string& key : builtins.keys()) {
    // Grouping by area and looking for duplicates happen in one step: insert() reports false when
    // the key is already there.
    EXPECT_TRUE(registered[area_of(key)].insert(key).second) << "registered twice: " << key;
    EXPECT_NE(builtins.find(key), nullptr) << key;
  }
  // Equality works both ways: a body outside the defaults and a default command without a body
  // both fail. An area with no bodies at all isn't visited here, which is why the next loop names
  // the areas that must exist.
  for (const auto& [area, keys] : registered) {
    ASSERT_TRUE(defaults.contains(area)) << "no such area: " << area;
    EXPECT_EQ(keys, defaults.at(area)) << area;
  }
  for (const char* area : {"path", "window", "webview", "app"}) EXPECT_TRUE(registered.contains(area)) << area;
  EXPECT_FALSE(registered.contains("event")) << "event commands are answered by the event module";
  EXPECT_EQ(builtins.find("plugin:window|set_title"), nullptr) << "commands outside the defaults stay unbuilt";
  // The trailing space is deliberate: lookup takes the key exactly, without trimming.
  EXPECT_EQ(builtins.find("plugin:window|inner_size "), nullptr);
}

// Relies on keys() returning keys in the order they were registered. Runs of the same area
// collapse into one entry of seen.
TEST(Builtins, AreasAreRegisteredInStartUpOrder) {
  fw::detail::Builtins builtins;
  fw::detail::register_builtins(builtins);
  const std::vector<std::string> order = {"path", "window", "webview", "app", "resources", "image", "menu", "tray"};
  std::vector<std::string> seen;
  for (const std::string& key : builtins.keys())
    if (seen.empty() || seen.back() != area_of(key)) seen.push_back(area_of(key));
  // This index only moves forward. Areas may be skipped, so path then webview takes it from 0 to
  // 2, but path, window, path runs it off the end and fails. An area split into two runs fails the
  // same way, as does one not listed in order.
  size_t at = 0;
  for (const std::string& area : seen) {
    while (at < order.size() && order[at] != area) ++at;
    EXPECT_LT(at, order.size()) << area << " out of order in " << testing::PrintToString(seen);
  }
}

// A window whose close is on its way keeps its widgets for one more turn of
// the loop; no command may build on them. The fixture's window has none at
// all, so a command that reached for them would answer something else (and
// GTK would complain of a null widget).
TEST(Builtins, CommandsOnAClosingWindowAnswerThatItIsClosing) {
  fw::detail::mark_main_thread();
  auto app = std::make_shared<fw::detail::AppState>();
  auto builtins = std::make_shared<fw::detail::Builtins>();
  fw::detail::register_builtins(*builtins);
  app->builtins = builtins;
  auto closing = std::make_shared<fw::detail::WindowState>();
  closing->label = "leaving";
  closing->closing = true;
  closing->app = app;
  // Commands given a label can find the window only through this map, so its key must equal the
  // label the rows pass.
  app->windows.emplace(closing->label, closing);

  // Arguments are well formed, such as four rgba values for a 1 by 1 image, so that the closing
  // window is the reason for refusal. No resource 1 or tray "t" is created here: a command that
  // looked those up before checking the window could give another answer.
  struct Case {
    const char* command;
    fw::Json args;
    // When true, the call carries no window and the command must resolve "leaving" itself; when
    // false, the closing window is the caller. Both routes have to end in the same refusal.
    bool by_label;  // names the window instead of calling from it
  } cases[] = {
      {"plugin:window|inner_size", fw::Json::object(), false},
      {"plugin:window|inner_size", {{"label", "leaving"}}, true},
      {"plugin:window|is_visible", {{"label", "leaving"}}, true},
      {"plugin:window|title", fw::Json::object(), false},
      {"plugin:window|current_monitor", {{"label", "leaving"}}, true},
      {"plugin:window|theme", {{"label", "leaving"}}, true},
      {"plugin:webview|webview_url", fw::Json::object(), false},
      {"plugin:webview|webview_size", {{"label", "leaving"}}, true},
      {"plugin:webview|webview_position", {{"label", "leaving"}}, true},
      {"plugin:menu|new", {{"kind", "menu"}}, false},
      {"plugin:menu|create_default", fw::Json::object(), false},
      {"plugin:menu|popup", {{"rid", 1}}, false},
      {"plugin:menu|set_as_window_menu", {{"rid", 1}}, false},
      {"plugin:menu|set_as_app_menu", {{"rid", 1}}, false},
      {"plugin:image|new",
       {{"rgba", fw::Json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}},
       false},
      {"plugin:tray|new", fw::Json::object(), false},
      {"plugin:tray|get_by_id", {{"id", "t"}}, false},
      {"plugin:resources|close", {{"rid", 1}}, false},
  };
  for (const auto& c : cases) {
    std::optional<std::pair<int, std::string>> answer;
    // Holds a reference to this row's answer, so the command has to reply before the iteration
    // ends; the has_value() assertion below demands a reply as soon as the body returns.
    auto record = [&answer](int status, std::string json) { answer.emplace(status, std::move(json)); };
    auto impl = std::make_shared<fw::Resolver::Impl>(c.command, record);
    fw::Invoke call{.command = c.command,
                    .body = c.args,
                    .window = c.by_label ? std::nullopt : std::optional(fw::Window(closing)),
                    .headers = {},
                    .resolver = fw::Resolver(impl),
                    .app = app};
    auto body = builtins->find(c.command);
    // Stops the test at a command without a body, since the next line calls it.
    ASSERT_NE(body, nullptr) << c.command;
    body(call);
    ASSERT_TRUE(answer.has_value()) << c.command << " answers at once";
    // The reply is JSON text, so the quotes around the message belong to the expected string.
    EXPECT_EQ(*answer, std::pair(400, std::string("\"the window is closing\"")))
        << c.command << " " << c.args;
  }
}

}  // namespace
