#pragma once
// The framework's built-in commands ("plugin:<area>|<name>"), one table per
// area. The bridge runs a body on the GTK main thread after the access check
// has passed, so a body may touch windows and web views directly; work that
// may block goes to Runtime::shared() with the resolver moved along.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detail.hpp"

namespace fw::detail {

// Answers through call.resolver exactly once (a dropped resolver rejects).
using BuiltinBody = void (*)(Invoke& call);

struct Builtin {
  std::string_view name;  // without the "plugin:<area>|" prefix
  BuiltinBody body;
};

class Builtins {
 public:
  // table must live for the process (a constexpr array).
  void add(std::string_view area, std::span<const Builtin> table);
  // The body for a full command key, or null.
  BuiltinBody find(std::string_view key) const;
  // Every key, in the order the areas were added.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
  std::map<std::string, BuiltinBody, std::less<>> bodies_;
};

// One per area. register_builtins calls them in start-up order: path, events
// (events.cpp, answered before the table), windows, web views, app,
// resources, images, menus; the result channel is the bridge's answer path.
void register_path_commands(Builtins& builtins);
void register_window_commands(Builtins& builtins);
void register_webview_commands(Builtins& builtins);
void register_app_commands(Builtins& builtins);
void register_resource_commands(Builtins& builtins);
void register_image_commands(Builtins& builtins);
void register_menu_commands(Builtins& builtins);
void register_tray_commands(Builtins& builtins);
void register_builtins(Builtins& builtins);

// ------------------------------------------------------------ body helpers

// Resolves with the value or rejects with the error text.
void settle(Invoke& call, Result<Json> answer);

// Resolves with to_json(value), or rejects with the error text.
template <class T, class F>
void settle(Invoke& call, const Result<T>& value, F to_json) {
  if (value)
    call.resolver.resolve(Json(to_json(*value)));
  else
    call.resolver.reject(value.error());
}

// The caller's own window, while it lives and no close is on its way. noun
// words the error ("window", "webview").
Result<std::shared_ptr<WindowState>> calling_window(const Invoke& call, std::string_view noun = "window");

// The window that a call names under "label", or the caller's own when the
// argument is absent. noun words the error ("window", "webview").
Result<std::shared_ptr<WindowState>> target_window(const Invoke& call, std::string_view noun = "window");

// "dark" or "light", from GTK's settings (builtin_window.cpp).
std::string_view desktop_theme();

// ------------------------------------------------------------ cross-area hooks

// Images area: adds an image made from icon to the calling web view's
// resource table and answers its id. The app area calls it for the default
// window icon and answers the raw picture when it fails.
Result<uint64_t> add_image_resource(const Invoke& call, const Icon& icon);

// Tray area: whether a status icon can be shown on this session. Asks the
// session bus and waits for it: any thread but the main one.
bool tray_supported();

}  // namespace fw::detail
