// Application life: bringing up GTK and the web context, the setup step on the
// loop's first idle, exit requests, and typed application state.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "builtins.hpp"
#include "detail.hpp"
#include "main_thread.hpp"

namespace fw {
namespace {

using detail::AppState;
using detail::GChars;
using detail::GRef;

// Website data lives in a per-application folder so that cookies and storage
// survive restarts; an ephemeral context would sign users out on every start.
GRef<WebKitWebsiteDataManager> make_data_manager(const std::string& identifier) {
  const std::string id = identifier.empty() ? "fw-application" : identifier;
  GChars data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GChars cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  return GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
}

void persist_cookies(WebKitWebContext* context, WebKitWebsiteDataManager* manager) {
  const char* dir = webkit_website_data_manager_get_base_data_directory(manager);
  if (!dir) return;
  g_mkdir_with_parents(dir, 0700);
  GChars file(g_build_filename(dir, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), file.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

void set_default_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0) return;
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                   int(icon.height), int(icon.width) * 4));
  g_bytes_unref(bytes);
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

// Runs once on the loop's first idle. Page calls that arrived before it waited
// in early_calls and are delivered now, in their order.
// A setup step that throws has failed like one that returns an error: left to
// the loop's guard, it would leave the program running with no window.
Status run_setup_step(const std::shared_ptr<AppState>& state) {
  App app(state);
  try {
    return state->setup(app);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the setup step ended abnormally"));
  }
}

void run_setup(const std::shared_ptr<AppState>& state) {
  if (state->setup) {
    Status done = run_setup_step(state);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  }
  state->setup_done = true;
  while (!state->early_calls.empty()) {
    auto request = std::move(state->early_calls.front());
    state->early_calls.pop_front();
    detail::deliver_call(state, std::move(request));
  }
}

}  // namespace

void detail::quit_loop(AppState& state) {
  if (state.loop && g_main_loop_is_running(state.loop)) g_main_loop_quit(state.loop);
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<App> Builder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK: no display");
  detail::mark_main_thread();
  auto state = std::make_shared<AppState>();
  state->context = std::move(context);
  state->handler = std::move(handler_);
  state->setup = std::move(setup_);
  if (state->context.assets) state->context.assets->setup();

  auto manager = make_data_manager(state->context.config.identifier);
  state->web_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  persist_cookies(state->web_context.get(), manager.get());
  detail::register_asset_scheme(state);
  auto builtins = std::make_shared<detail::Builtins>();
  detail::register_builtins(*builtins);
  state->builtins = std::move(builtins);
  detail::register_bridge_scheme(state);
  set_default_icon(state->context.default_icon);
  state->loop = g_main_loop_new(nullptr, FALSE);
  return App(state);
}

int run(App& app) {
  auto state = app.state_;
  detail::assert_main_thread("fw::run");
  detail::post_to_main([state] { run_setup(state); });
  detail::set_loop_phase(detail::LoopPhase::Running);
  if (!state->exit_requested) g_main_loop_run(state->loop);
  detail::set_loop_phase(detail::LoopPhase::Ended);
  detail::destroy_all_windows(*state);
  return state->exit_code.load();
}

void App::exit(int code) {
  auto state = state_;
  if (detail::loop_phase() != detail::LoopPhase::Running) {
    // No loop to ask: end the process from here. Only the first caller does;
    // two threads running exit handlers at once would free the same state twice,
    // and static destructors must not run under threads that still use them.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // The code is recorded at once, so that a loop that ends for another reason
  // before the quit below arrives still answers it.
  state->exit_code = code;
  state->exit_requested = true;
  detail::post_to_main([state] { detail::quit_loop(*state); });
}

const AppContext& App::context() const { return state_->context; }

bool App::manage_raw(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_->state_mutex);
  return state_->typed_state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_raw(std::type_index type) const {
  std::lock_guard lock(state_->state_mutex);
  auto it = state_->typed_state.find(type);
  return it == state_->typed_state.end() ? nullptr : it->second;
}

void App::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(state_->listeners_mutex);
  state_->listeners[std::move(event)].push_back(std::move(handler));
}

}  // namespace fw
