// Path commands: the user's and the application's directories, and the text
// rules of path_rules.hpp. Nothing here reads or creates a file.
#include <glib.h>

#include <algorithm>

#include "builtins.hpp"
#include "path_rules.hpp"

namespace fw::detail {
namespace {

std::string bad_arg(const Invoke& call, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(what);
}

// A NUL byte would cut the path short wherever it is handed to the system.
Result<std::string> checked(const Invoke& call, std::string_view key, Result<std::string> path) {
  if (path && path->find('\0') != std::string::npos)
    return std::unexpected(bad_arg(call, key, "a path must not contain a NUL byte"));
  return path;
}

Result<std::string> path_arg(const Invoke& call, std::string_view key = "path") {
  return checked(call, key, args::string(call, key));
}

Result<std::vector<std::string>> path_list(const Invoke& call) {
  constexpr std::string_view key = "paths";
  const Json* body = std::get_if<Json>(&call.body);
  if (!body) return std::unexpected(args::string(call, key).error());  // the byte-body text
  auto it = body->is_object() ? body->find(key) : body->end();
  if (!body->is_object() || it == body->end() || it->is_null())
    return std::unexpected(bad_arg(call, key, "command " + call.command + " missing required key paths"));
  if (!it->is_array()) return std::unexpected(bad_arg(call, key, "expected a sequence of strings"));
  std::vector<std::string> parts;
  for (const Json& part : *it) {
    if (!part.is_string()) return std::unexpected(bad_arg(call, key, "expected a sequence of strings"));
    auto text = checked(call, key, part.get<std::string>());
    if (!text) return std::unexpected(text.error());
    parts.push_back(std::move(*text));
  }
  return parts;
}

// ------------------------------------------------------------ directories

using BaseDir = const char* (*)();

struct Directory {
  std::string_view name;
  BaseDir base = nullptr;                    // a GLib base directory
  GUserDirectory special = G_USER_N_DIRECTORIES;  // or an XDG user directory
  std::string_view below;                    // appended to the base
  bool per_app = false;                      // under the app's identifier
};

const char* home() { return g_get_home_dir(); }
const char* config() { return g_get_user_config_dir(); }
const char* data() { return g_get_user_data_dir(); }
const char* cache() { return g_get_user_cache_dir(); }
const char* runtime() { return g_get_user_runtime_dir(); }
const char* temp() { return g_get_tmp_dir(); }

constexpr Directory kDirectories[] = {
    {"home", home, G_USER_N_DIRECTORIES, "", false},
    {"config", config, G_USER_N_DIRECTORIES, "", false},
    {"data", data, G_USER_N_DIRECTORIES, "", false},
    {"localData", data, G_USER_N_DIRECTORIES, "", false},
    {"cache", cache, G_USER_N_DIRECTORIES, "", false},
    {"runtime", runtime, G_USER_N_DIRECTORIES, "", false},
    {"temp", temp, G_USER_N_DIRECTORIES, "", false},
    {"executable", home, G_USER_N_DIRECTORIES, ".local/bin", false},
    {"font", data, G_USER_N_DIRECTORIES, "fonts", false},
    {"desktop", nullptr, G_USER_DIRECTORY_DESKTOP, "", false},
    {"document", nullptr, G_USER_DIRECTORY_DOCUMENTS, "", false},
    {"download", nullptr, G_USER_DIRECTORY_DOWNLOAD, "", false},
    {"audio", nullptr, G_USER_DIRECTORY_MUSIC, "", false},
    {"picture", nullptr, G_USER_DIRECTORY_PICTURES, "", false},
    {"public", nullptr, G_USER_DIRECTORY_PUBLIC_SHARE, "", false},
    {"template", nullptr, G_USER_DIRECTORY_TEMPLATES, "", false},
    {"video", nullptr, G_USER_DIRECTORY_VIDEOS, "", false},
    {"appConfig", config, G_USER_N_DIRECTORIES, "", true},
    {"appData", data, G_USER_N_DIRECTORIES, "", true},
    {"appLocalData", data, G_USER_N_DIRECTORIES, "", true},
    {"appCache", cache, G_USER_N_DIRECTORIES, "", true},
    {"appLog", data, G_USER_N_DIRECTORIES, "logs", true},
};

Result<std::string> directory_path(const Directory& dir, const std::string& identifier) {
  const char* base = dir.base ? dir.base() : g_get_user_special_dir(dir.special);
  if (!base || !*base) return std::unexpected("the " + std::string(dir.name) + " directory is not set for this user");
  std::vector<std::string> parts{base};
  if (dir.per_app) {
    // The identifier becomes a folder name: it must be one part, and not "." or "..".
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.find_first_not_of('.') == std::string::npos)
      return std::unexpected("the application has no identifier to name its " + std::string(dir.name) + " directory");
    parts.push_back(identifier);
  }
  if (!dir.below.empty()) parts.emplace_back(dir.below);
  return path_rules::join(parts);
}

void resolve_directory(Invoke& call) {
  auto name = args::string(call, "directory");
  if (!name) return settle(call, std::unexpected(name.error()));
  auto below = args::opt_string(call, "path");
  if (!below) return settle(call, std::unexpected(below.error()));
  auto below_checked = checked(call, "path", below->value_or(""));
  if (!below_checked) return settle(call, std::unexpected(below_checked.error()));
  auto dir = std::ranges::find(kDirectories, *name, &Directory::name);
  if (dir == std::end(kDirectories)) return settle(call, std::unexpected("unknown directory `" + *name + "`"));
  auto path = directory_path(*dir, call.app->context.config.identifier);
  if (path && !below_checked->empty()) {
    const std::string parts[] = {*path, *below_checked};
    path = path_rules::join(parts);
  }
  settle(call, path, [](const std::string& p) { return p; });
}

// ------------------------------------------------------------ text rules

std::string current_dir() {
  char* dir = g_get_current_dir();
  std::string text(dir);
  g_free(dir);
  return text;
}

void resolve(Invoke& call) {
  settle(call, path_list(call), [](const auto& parts) { return path_rules::resolve(parts, current_dir()); });
}

void join(Invoke& call) {
  settle(call, path_list(call), [](const auto& parts) { return path_rules::join(parts); });
}

template <std::string (*Rule)(std::string_view)>
void one_path(Invoke& call) {
  settle(call, path_arg(call), [](const std::string& p) { return Rule(p); });
}

std::string dirname_of(std::string_view p) { return path_rules::dirname(p); }
std::string extname_of(std::string_view p) { return path_rules::extname(p); }

void basename(Invoke& call) {
  auto path = path_arg(call);
  auto ext = path ? args::opt_string(call, "ext") : std::unexpected(path.error());
  if (!ext) return settle(call, std::unexpected(ext.error()));
  settle(call, Json(path_rules::basename(*path, ext->value_or(""))));
}

void is_absolute(Invoke& call) {
  settle(call, path_arg(call), [](const std::string& p) { return path_rules::is_absolute(p); });
}

constexpr Builtin kPathCommands[] = {
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"normalize", one_path<path_rules::normalize>},
    {"join", join},
    {"dirname", one_path<dirname_of>},
    {"extname", one_path<extname_of>},
    {"basename", basename},
    {"is_absolute", is_absolute},
};

}  // namespace

void register_path_commands(Builtins& builtins) { builtins.add("path", kPathCommands); }

}  // namespace fw::detail
