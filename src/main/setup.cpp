// The setup step: application state, shared sign-in start-up, the main window
// with its init script, and the web-view policies.
#include <cstdio>
#include <cstdlib>

#include "detail/commands.hpp"
#include "detail/startup.hpp"
#include "locale.hpp"
#include "velto/bridge_script.hpp"
#include "velto/shell.hpp"
#include "velto/shell_rules.hpp"
#include "velto/signin.hpp"
#include "velto/tarnel.hpp"

namespace velto {
namespace {

[[noreturn]] void invalid_start_address() {
  std::fputs("invalid start address\n", stderr);
  std::abort();
}

}  // namespace

fw::WindowOptions detail::main_window_options(const std::string& window_address, std::string title,
                                              std::string init_script) {
  fw::WindowOptions options;
  options.label = "main";
  if (rules::begins_with_http(window_address)) {
    // Start-up and the hand-off only ever produce valid addresses here.
    const auto parsed = url::parse(window_address);
    if (!parsed) invalid_start_address();
    options.address = fw::WindowOptions::External{parsed->href()};
  } else {
    options.address = fw::WindowOptions::Local{"index.html"};
  }
  options.title = std::move(title);
  options.width = 1280;
  options.height = 800;
  options.min_size = std::pair{480.0, 360.0};
  options.maximized = true;
  options.file_drop = false;  // drags and drops belong to the page and the engine
  options.init_script = std::move(init_script);
  return options;
}

fw::Status setup_shell(fw::App& app, std::string title, std::string start_address) {
  tarnel::register_slots(app);
  const auto hand_off = signin::shared_signin_startup(start_address);
  const std::string window_address = hand_off.value_or(start_address);
  // The prelude carries the start address even when the window opens on the hand-off.
  std::string init_script = rules::main_init_script(start_address, boot_language(), BRIDGE_SCRIPT);

  auto window = app.create_window(
      detail::main_window_options(window_address, std::move(title), std::move(init_script)));
  if (!window) return std::unexpected(window.error());

  if (WebKitWebView* view = window->webview()) {
    detail::enable_media_settings(view);
    if (rules::begins_with_http(start_address))
      detail::connect_permission_policy(view, rules::permission_host(start_address));
  }
  signin::start_signout_watch(*window, start_address);
  return {};
}

}  // namespace velto
