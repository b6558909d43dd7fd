// The framework's own permission manifests: for every built-in command of an
// area an "allow-" and a "deny-" permission, and per area a default set of the
// commands a page may use without asking for more. The defaults stay read-only
// where an area can change the desktop; the event area is harmless and fully on.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace fw {
namespace {

// One row of kAreas. A command belongs in one of the two lists: both lead to an allow- and a deny-
// permission, and the list decides only whether the area's default set names the allow- one. The
// spans point at the constexpr arrays below, which live as long as the process.
struct AreaCommands {
  std::string_view area;
  std::span<const std::string_view> defaults;  // in the default set, in this order
  // Left empty by the areas whose default set covers the whole area.
  std::span<const std::string_view> others;    // built in, but not granted by default
};

constexpr std::string_view kAppDefaults[] = {
    "version",      "name",         "identifier",  "runtime_version", "default_window_icon",
    "bundle_type",  "supports_tray", "app_theme",
};
// A page gets these only through a permission named on its own, such as allow-set-app-theme. The
// names show and hide also occur in the window area, but under another manifest, so granting one
// does not grant the other.
constexpr std::string_view kAppOthers[] = {
    "show", "hide", "set_app_theme", "exit", "restart", "fetch_data_store_identifiers", "remove_data_store",
};

// These are the four names that handle_event_command compares against. The grant for listen counts
// beyond the call itself: may_receive asks for it again at each delivery, so a page without it
// gets no events even if its handlers are registered.
constexpr std::string_view kEventDefaults[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageDefaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// Names such as new and set_icon recur in other areas. That is no clash, because area_manifest
// builds a separate manifest for each area.
constexpr std::string_view kMenuDefaults[] = {
    "new",          "append",         "prepend",         "insert",          "remove",
    "remove_at",    "remove_all",     "items",           "get",             "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text",         "set_text",
    "is_enabled",   "set_enabled",    "set_accelerator", "is_checked",      "set_checked",
    "set_icon",     "destroy",
};

constexpr std::string_view kPathDefaults[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};

constexpr std::string_view kResourcesDefaults[] = {"close"};

constexpr std::string_view kTrayDefaults[] = {
    "new",       "get_by_id",   "remove_by_id",      "set_icon",
    "set_menu",  "set_tooltip", "set_title",         "set_visible",
    "set_temp_dir_path", "set_show_menu_on_left_click", "rect", "set_attention_icon",
};

constexpr std::string_view kWebviewDefaults[] = {
    "get_all_webviews", "webview_position", "webview_size", "webview_url",
};
// Moving a name from here to kWebviewDefaults grants it to every page that holds
// core:webview:default or, through it, core:default.
constexpr std::string_view kWebviewOthers[] = {
    "create_webview",       "create_webview_window", "webview_close",        "set_webview_size",
    "set_webview_position", "set_webview_focus",     "set_webview_zoom",     "set_webview_background_color",
    "webview_hide",         "webview_show",          "reparent",             "clear_all_browsing_data",
    "navigate",             "reload",
};

constexpr std::string_view kWindowDefaults[] = {
    "get_all_windows",   "scale_factor",       "inner_position",   "outer_position",  "inner_size",
    "outer_size",        "is_fullscreen",      "is_minimized",     "is_maximized",    "is_focused",
    "is_decorated",      "is_resizable",       "is_maximizable",   "is_minimizable",  "is_closable",
    "is_visible",        "is_enabled",         "is_always_on_top", "is_always_on_bottom", "is_skip_taskbar",
    "is_urgent",         "title",              "current_monitor",  "primary_monitor", "monitor_from_point",
    "available_monitors", "cursor_position",   "theme",
};
constexpr std::string_view kWindowOthers[] = {
    "create",           "center",              "request_user_attention", "set_resizable",
    "set_maximizable",  "set_minimizable",     "set_closable",           "set_title",
    "maximize",         "unmaximize",          "toggle_maximize",        "minimize",
    "unminimize",       "show",                "hide",                   "close",
    "destroy",          "set_decorations",     "set_shadow",             "set_always_on_top",
    "set_always_on_bottom", "set_content_protected", "set_size",         "set_min_size",
    "set_max_size",     "set_size_constraints", "set_position",          "set_fullscreen",
    "set_focus",        "set_enabled",         "set_skip_taskbar",       "set_cursor_grab",
    "set_cursor_visible", "set_cursor_icon",   "set_cursor_position",    "set_ignore_cursor_events",
    "set_icon",         "set_progress_bar",    "set_badge_count",        "set_visible_on_all_workspaces",
    "set_background_color", "set_theme",       "start_dragging",         "start_resize_dragging",
    "set_opacity",      "set_modal",           "set_type_hint",          "set_accept_focus",
    "set_transient_for", "set_role",
};

// Byte order of the area keys; "core" itself sorts first.
constexpr AreaCommands kAreas[] = {
    {"app", kAppDefaults, kAppOthers},
    {"event", kEventDefaults, {}},
    {"image", kImageDefaults, {}},
    {"menu", kMenuDefaults, {}},
    {"path", kPathDefaults, {}},
    {"resources", kResourcesDefaults, {}},
    {"tray", kTrayDefaults, {}},
    {"webview", kWebviewDefaults, kWebviewOthers},
    {"window", kWindowDefaults, kWindowOthers},
};

// The order in which "core:default" names the area defaults.
constexpr std::string_view kCoreDefaultOrder[] = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};

// Permission ids use hyphens where command names use underscores: set_app_theme becomes
// set-app-theme. Two commands of one area must not differ in that character alone, or they would
// share an id and emplace would drop the second.
std::string hyphenated(std::string_view command) {
  std::string text(command);
  std::ranges::replace(text, '_', '-');
  return text;
}

// Shared by add_command and area_manifest, so that the ids in a default set match the keys of the
// permissions they refer to.
std::string allow_id(std::string_view command) { return "allow-" + hyphenated(command); }

// Adds the pair of permissions for one command. For set_title these are allow-set-title and
// deny-set-title, and both carry the command as set_title, with its underscore, because that is
// the name in the command key.
void add_command(PermissionManifest& manifest, std::string_view command) {
  std::string allow = allow_id(command);
  std::string deny = "deny-" + hyphenated(command);
  // The id is stored twice, as the map key and inside the permission. The second field lists the
  // commands allowed, the third those denied, so each permission of the pair fills just one of
  // them.
  manifest.permissions.emplace(allow, Permission{allow, {std::string(command)}, {}});
  manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(command)}});
}

// For the app area, 8 default and 7 other commands give 30 permissions and a default set of 8 ids.
// The ids in that set are bare, like allow-version, since they refer to permissions of the same
// manifest.
PermissionManifest area_manifest(const AreaCommands& area) {
  PermissionManifest manifest;
  DefaultPermissionSet defaults;
  for (std::string_view command : area.defaults) {
    add_command(manifest, command);
    defaults.permissions.push_back(allow_id(command));
  }
  // Only the permissions are added here; leaving the default set alone is what keeps these
  // commands from being granted by default.
  for (std::string_view command : area.others) add_command(manifest, command);
  manifest.default_set = std::move(defaults);
  return manifest;
}

// The core manifest has no permissions of its own. Its default set refers to the default sets of
// the areas, so it needs full names such as core:path:default, made of the area's manifest key and
// the word default.
PermissionManifest core_manifest() {
  DefaultPermissionSet defaults;
  // An area missing from this list would still have its manifest, but core:default would not
  // include it. A new area therefore needs an entry both here and in kAreas.
  for (std::string_view area : kCoreDefaultOrder)
    defaults.permissions.push_back("core:" + std::string(area) + ":default");
  PermissionManifest manifest;
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

// Gives one manifest for core and one for each row of kAreas, ten in all. The keys come out in
// byte order, core first and then core:app to core:window, because kAreas is kept sorted; nothing
// sorts them here.
std::vector<std::pair<std::string, PermissionManifest>> core_manifests() {
  std::vector<std::pair<std::string, PermissionManifest>> manifests;
  manifests.emplace_back("core", core_manifest());
  for (const AreaCommands& area : kAreas)
    manifests.emplace_back("core:" + std::string(area.area), area_manifest(area));
  return manifests;
}

}  // namespace fw
