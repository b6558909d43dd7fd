// The registry of built-in commands and the helpers their bodies share.
#include "builtins.hpp"

#include "main_thread.hpp"

namespace fw::detail {

// With area app and the command version, the key is plugin:app|version. A name must be unique
// within its area: for a repeated one, emplace keeps the first body while keys_ lists the key
// twice.
void Builtins::add(std::string_view area, std::span<const Builtin> table) {
  for (const Builtin& command : table) {
    keys_.push_back("plugin:" + std::string(area) + "|" + std::string(command.name));
    bodies_.emplace(keys_.back(), command.body);
  }
}

// std::less<> lets the map compare the string_view directly, so a lookup builds no std::string.
BuiltinBody Builtins::find(std::string_view key) const {
  auto it = bodies_.find(key);
  return it == bodies_.end() ? nullptr : it->second;
}

void register_builtins(Builtins& builtins) {
  register_path_commands(builtins);
  register_window_commands(builtins);
  register_webview_commands(builtins);
  register_app_commands(builtins);
  register_resource_commands(builtins);
  register_image_commands(builtins);
  register_menu_commands(builtins);
  register_tray_commands(builtins);
}

void settle(Invoke& call, Result<Json> answer) {
  if (answer)
    call.resolver.resolve(std::move(*answer));
  else
    call.resolver.reject(answer.error());
}

namespace {

// An entry marked gone counts as absent. The shared_ptr is copied under the lock, so the state
// stays alive for the caller after the lock is released.
std::shared_ptr<WindowState> live_window(AppState& app, std::string_view label) {
  std::lock_guard lock(app.windows_mutex);
  auto it = app.windows.find(label);
  if (it == app.windows.end() || it->second->gone) return nullptr;
  return it->second;
}

}  // namespace

Result<std::shared_ptr<WindowState>> calling_window(const Invoke& call, std::string_view noun) {
  if (!call.window) return std::unexpected("the calling web view is not one of the application's windows");
  // The label is looked up in the map again, so a call whose window has closed since it was sent
  // ends here with an error.
  auto own = live_window(*call.app, call.window->label());
  if (!own) return std::unexpected(std::string(noun) + " not found: it has been closed");
  if (own->closing) return std::unexpected(kWindowClosing);
  return own;
}

Result<std::shared_ptr<WindowState>> target_window(const Invoke& call, std::string_view noun) {
  assert_main_thread("a window or web-view command");  // its body goes on to use GTK
  // The result has two layers: an error when the argument cannot be used, and an empty optional
  // when it is absent. Only the absent one falls back to the caller's own window; a label that
  // matches nothing is refused, not redirected.
  auto label = args::opt_string(call, "label");
  if (!label) return std::unexpected(label.error());
  if (!*label) return calling_window(call, noun);
  const std::string what(noun);
  auto found = live_window(*call.app, **label);
  if (!found) return std::unexpected(what + " not found: no " + what + " has the label `" + **label + "`");
  // Its widgets go on the next turn of the loop: nothing may build on them.
  if (found->closing) return std::unexpected(kWindowClosing);
  return found;
}

}  // namespace fw::detail
