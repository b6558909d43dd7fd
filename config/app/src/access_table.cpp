// The access table: which pages, in which windows, may call which command.
// Every allowed command gets the same four grants: the local pages, the
// platform origin, the maker's other service and any https subdomain of the
// platform's domain, each only in the windows the shell itself opens for them.
#include <stdexcept>
#include <string>
#include <string_view>

#include "velto/app_context.hpp"
#include "velto/build_settings.hpp"

namespace velto {
namespace {

// The program's own command names, in byte order.
constexpr std::string_view kOwnCommands[] = {
    "kemo_devtools",        "kemo_private_window",   "kemo_set_options",       "tts_available",
    "tts_speak",            "tts_stop",              "velto_app_ready",        "velto_gate_open",
    "velto_gate_show",      "velto_open_app_window", "velto_open_window",      "velto_rd_info",
    "velto_rd_new_password", "velto_rd_set_password", "velto_rd_start",        "velto_signin_forget",
    "velto_signin_forget_here", "velto_signin_mint",  "velto_signin_share",    "velto_signin_state",
    "velto_tarnel_begin",   "velto_tarnel_cancel",   "velto_tarnel_chunk",     "velto_tarnel_install",
    "velto_tarnel_installed", "velto_tarnel_launch", "velto_update_begin",     "velto_update_chunk",
    "velto_update_install", "velto_window_ctl",
};

constexpr std::string_view kWindowLabels[] = {"main", "velto-battle-*", "private-*"};

// The framework's manifests are keyed "core:<area>"; their commands are
// called as "plugin:<area>|<command>".
constexpr std::string_view kFrameworkPrefix = "core:";
constexpr std::string_view kFrameworkDefaults = "core";

std::string hyphenated(std::string_view command) {
  std::string text(command);
  for (char& c : text)
    if (c == '_') c = '-';
  return text;
}

fw::PermissionManifest own_manifest() {
  fw::PermissionManifest manifest;
  for (std::string_view command : kOwnCommands) {
    std::string id = "allow-" + hyphenated(command);
    manifest.permissions.emplace(id, fw::Permission{id, {std::string(command)}, {}});
  }
  for (std::string_view command : kOwnCommands) {
    std::string id = "deny-" + hyphenated(command);
    manifest.permissions.emplace(id, fw::Permission{id, {}, {std::string(command)}});
  }
  return manifest;
}

const fw::PermissionManifest& manifest_at(const fw::AccessTable& table, std::string_view key) {
  auto it = table.manifests.find(std::string(key));
  if (it == table.manifests.end()) throw std::runtime_error("access table: no manifest " + std::string(key));
  return it->second;
}

// Follows a framework set name ("core:path:default") down to its permissions and
// calls add with the key of every command they allow.
template <class Add>
void resolve_framework_set(const fw::AccessTable& table, std::string_view set_name, Add&& add) {
  size_t colon = set_name.rfind(':');
  std::string_view manifest_key = set_name.substr(0, colon);
  const fw::PermissionManifest& manifest = manifest_at(table, manifest_key);
  if (!manifest.default_set || set_name.substr(colon + 1) != manifest.default_set->identifier)
    throw std::runtime_error("access table: no set " + std::string(set_name));
  std::string area(manifest_key.substr(kFrameworkPrefix.size()));
  for (const std::string& name : manifest.default_set->permissions) {
    auto permission = manifest.permissions.find(name);
    if (permission == manifest.permissions.end())
      throw std::runtime_error("access table: no permission " + std::string(manifest_key) + ":" + name);
    for (const std::string& command : permission->second.allow) add("plugin:" + area + "|" + command);
  }
}

std::vector<std::string> allowed_keys(const fw::AccessTable& table) {
  std::vector<std::string> keys(std::begin(kOwnCommands), std::end(kOwnCommands));
  const fw::PermissionManifest& core = manifest_at(table, kFrameworkDefaults);
  for (const std::string& set_name : core.default_set.value().permissions)
    resolve_framework_set(table, set_name, [&](std::string key) { keys.push_back(std::move(key)); });
  return keys;
}

std::vector<url::LabelGlob> window_globs() {
  std::vector<url::LabelGlob> globs;
  for (std::string_view label : kWindowLabels) globs.emplace_back(label);
  return globs;
}

fw::CommandGrant remote_grant(const std::string& text) {
  std::optional<url::Pattern> pattern = url::Pattern::compile_access(text);
  if (!pattern) throw std::runtime_error("access table: URL pattern does not compile: " + text);
  return fw::CommandGrant{fw::CommandGrant::Context::Remote, std::move(pattern), window_globs(), {}};
}

std::vector<fw::CommandGrant> grants() {
  std::vector<fw::CommandGrant> list;
  list.push_back(fw::CommandGrant{fw::CommandGrant::Context::Local, std::nullopt, window_globs(), {}});
  list.push_back(remote_grant(std::string(PLATFORM_ORIGIN)));
  list.push_back(remote_grant("https://" + std::string(SERVICE_HOST)));
  list.push_back(remote_grant("https://*." + std::string(PLATFORM_DOMAIN)));
  return list;
}

}  // namespace

fw::AccessTable build_access_table() {
  fw::AccessTable table;
  table.manifests.emplace(std::string(APP_ACL_KEY), own_manifest());
  for (auto& [key, manifest] : fw::core_manifests()) table.manifests.emplace(std::move(key), std::move(manifest));
  for (std::string& key : allowed_keys(table)) table.allowed.emplace(std::move(key), grants());
  table.has_app_manifest = true;
  return table;
}

}  // namespace velto
