#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velto/app_context.hpp"

namespace {

using fw::CommandGrant;

class AccessTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { table_ = new fw::AccessTable(velto::build_access_table()); }
  static void TearDownTestSuite() { delete table_; }
  static const fw::AccessTable& table() { return *table_; }

 private:
  static inline fw::AccessTable* table_ = nullptr;
};

size_t permission_count(const fw::AccessTable& table) {
  size_t count = 0;
  for (const auto& [key, manifest] : table.manifests) count += manifest.permissions.size();
  return count;
}

TEST_F(AccessTableTest, HoldsElevenManifestsWithTheirPermissionsAndDefaults) {
  struct Row {
    const char* key;
    size_t permissions;
    std::optional<size_t> defaults;
  };
  const Row rows[] = {
      {"__app-acl__", 60, std::nullopt}, {"core", 0, 9},         {"core:app", 30, 8},
      {"core:event", 8, 4},              {"core:image", 10, 5},  {"core:menu", 44, 22},
      {"core:path", 16, 8},              {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4},           {"core:window", 156, 28},
  };
  ASSERT_EQ(table().manifests.size(), std::size(rows));
  auto it = table().manifests.begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(it->first, row.key);  // the map is walked in byte order
    const fw::PermissionManifest& manifest = it->second;
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    ASSERT_EQ(manifest.default_set.has_value(), row.defaults.has_value());
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), *row.defaults);
    }
    ++it;
  }
  EXPECT_EQ(permission_count(table()), 386u);
}

TEST_F(AccessTableTest, CoreDefaultNamesTheAreaDefaultsInItsOrder) {
  const std::vector<std::string> expected = {
      "core:path:default", "core:event:default",     "core:window:default",
      "core:webview:default", "core:app:default",    "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default",
  };
  EXPECT_EQ(table().manifests.at("core").default_set->permissions, expected);
}

// Every permission allows or denies exactly one command and is named after it.
TEST_F(AccessTableTest, EachPermissionCoversExactlyOneCommand) {
  for (const auto& [key, manifest] : table().manifests) {
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(permission.identifier, id);
      ASSERT_EQ(permission.allow.size() + permission.deny.size(), 1u);
      bool allows = !permission.allow.empty();
      std::string command = allows ? permission.allow[0] : permission.deny[0];
      for (char& c : command)
        if (c == '_') c = '-';
      EXPECT_EQ(id, (allows ? "allow-" : "deny-") + command);
    }
  }
  // One allow and one deny per command: as many of each kind.
  for (const auto& [key, manifest] : table().manifests) {
    size_t allows = 0;
    for (const auto& [id, permission] : manifest.permissions) allows += !permission.allow.empty();
    EXPECT_EQ(allows * 2, manifest.permissions.size()) << key;
  }
}

TEST_F(AccessTableTest, DefaultSetsNameAllowPermissionsOfTheirOwnManifest) {
  for (const auto& [key, manifest] : table().manifests) {
    if (key == "core" || !manifest.default_set) continue;
    for (const std::string& name : manifest.default_set->permissions) {
      auto it = manifest.permissions.find(name);
      ASSERT_NE(it, manifest.permissions.end()) << key << " " << name;
      EXPECT_FALSE(it->second.allow.empty()) << key << " " << name;
    }
  }
}

TEST_F(AccessTableTest, EventAreaHasExactlyTheFourCommandsTheFrameworkImplements) {
  std::set<std::string> commands;
  for (const auto& [id, permission] : table().manifests.at("core:event").permissions)
    for (const std::string& command : permission.allow) commands.insert(command);
  EXPECT_EQ(commands, (std::set<std::string>{"emit", "emit_to", "listen", "unlisten"}));
}

TEST_F(AccessTableTest, AllowsTheOwnCommandsAndTheFrameworkDefaults) {
  ASSERT_EQ(table().allowed.size(), 122u);
  std::map<std::string, size_t> per_area;
  size_t own = 0;
  for (const auto& [key, grants] : table().allowed) {
    if (key.starts_with("plugin:"))
      ++per_area[key.substr(7, key.find('|') - 7)];
    else
      ++own;
  }
  EXPECT_EQ(own, 30u);
  const std::map<std::string, size_t> expected = {
      {"app", 8}, {"event", 4}, {"image", 5},  {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_area, expected);
  for (const char* key : {"kemo_devtools", "kemo_private_window", "kemo_set_options", "velto_window_ctl",
                          "tts_speak", "plugin:event|listen", "plugin:event|emit_to", "plugin:window|title"})
    EXPECT_TRUE(table().allowed.contains(key)) << key;
  // A command outside the default sets stays out.
  EXPECT_FALSE(table().allowed.contains("plugin:window|close"));
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().has_app_manifest);
}

TEST_F(AccessTableTest, EveryKeyHasTheSameFourGrants) {
  const std::vector<std::string> labels = {"main", "velto-battle-*", "private-*"};
  const std::vector<std::optional<std::string>> patterns = {
      std::nullopt, "https://app.velto.ir", "https://kemo.velto.ir", "https://*.velto.ir"};
  size_t pattern_count = 0, glob_count = 0;
  for (const auto& [key, grants] : table().allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 4u);
    for (size_t i = 0; i < grants.size(); ++i) {
      const CommandGrant& grant = grants[i];
      EXPECT_EQ(grant.context, i == 0 ? CommandGrant::Context::Local : CommandGrant::Context::Remote);
      EXPECT_EQ(grant.pattern ? std::optional(grant.pattern->text()) : std::nullopt, patterns[i]);
      std::vector<std::string> globs;
      for (const url::LabelGlob& glob : grant.windows) globs.push_back(glob.pattern());
      EXPECT_EQ(globs, labels);
      EXPECT_TRUE(grant.webviews.empty());
      pattern_count += grant.pattern.has_value();
      glob_count += grant.windows.size();
    }
  }
  EXPECT_EQ(pattern_count, 366u);
  EXPECT_EQ(glob_count, 1464u);
}

// value() throws, and so fails the test, when an address does not parse.
fw::Caller remote(const char* address, const char* window) {
  return fw::Caller{false, url::parse(address).value(), window};
}
fw::Caller local(const char* window) { return fw::Caller{true, std::nullopt, window}; }

TEST_F(AccessTableTest, MatrixOfPagesAndWindows) {
  struct Row {
    const char* name;
    fw::Caller caller;
    bool allowed;
  };
  const Row rows[] = {
      {"platform origin in main", remote("https://app.velto.ir", "main"), true},
      {"platform page with path, query and fragment", remote("https://app.velto.ir/app/carepane?sv=1#top", "main"), true},
      {"other service", remote("https://kemo.velto.ir", "main"), true},
      {"deep subdomain", remote("https://a.b.velto.ir", "main"), true},
      {"local page in main", local("main"), true},
      {"battle window", remote("https://app.velto.ir", "velto-battle-1"), true},
      {"bare battle prefix", remote("https://kemo.velto.ir", "velto-battle-"), true},
      {"private window", remote("https://a.b.velto.ir", "private-x"), true},
      {"local page in private window", local("private-x"), true},
      {"default port written out", remote("https://app.velto.ir:443", "main"), true},
      {"the domain itself", remote("https://velto.ir", "main"), false},
      {"plain http", remote("http://app.velto.ir", "main"), false},
      {"another port", remote("https://app.velto.ir:8443", "main"), false},
      {"another domain", remote("https://other.example", "main"), false},
      {"domain as a label of another", remote("https://app.velto.ir.other.example", "main"), false},
      {"name ending in the domain", remote("https://evilvelto.ir", "main"), false},
      {"opaque origin", fw::Caller{false, std::nullopt, "main"}, false},
      {"default panel label", remote("https://app.velto.ir", "velto-game"), false},
      {"battle without the dash", remote("https://app.velto.ir", "velto-battle"), false},
      {"main in another case", remote("https://app.velto.ir", "Main"), false},
      {"local page in default panel", local("velto-game"), false},
      {"empty label", local(""), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [key, grants] : table().allowed)
      ASSERT_EQ(table().check(key, row.caller) != nullptr, row.allowed) << key;
  }
}

TEST_F(AccessTableTest, RefusesNamesThatAreNotKeys) {
  const fw::Caller caller = remote("https://app.velto.ir", "main");
  for (const char* key : {"", "velto_unknown", "TTS_SPEAK", "tts_speak ", "window|title", "plugin:window|close",
                          "allow-tts-speak"})
    EXPECT_EQ(table().check(key, caller), nullptr) << key;
}

}  // namespace
