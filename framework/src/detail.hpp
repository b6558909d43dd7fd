#pragma once
// Internal state behind the App and Window handles. Fields marked "main" are
// touched on the GTK main thread only; the others say how they are guarded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "framework/framework.hpp"
#include "gobject.hpp"

namespace fw::detail {

struct WindowState {
  std::string label;                  // fixed at creation
  std::atomic<bool> gone{false};
  std::weak_ptr<AppState> app;
  GtkWindow* window = nullptr;        // main; owned by GTK's toplevel list
  WebKitWebView* webview = nullptr;   // main; child of window
  double width = 0, height = 0;       // main; inner size as last asked, fractions kept
  std::pair<int, int> min_size{0, 0};  // main; smallest inner size, in pixels
  // main; a size asked for that the window system has not reported yet: until
  // it does, the window's own size is stale.
  std::optional<std::pair<int, int>> asked_size;
  std::vector<std::function<void()>> focus_handlers;  // main
  gulong focus_signal = 0;            // main
};

struct AppState {
  AppContext context;
  CommandHandler handler;
  SetupStep setup;

  GRef<WebKitWebContext> web_context;  // main
  GMainLoop* loop = nullptr;           // main; owned for the process
  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  bool setup_done = false;             // main
  std::deque<GRef<WebKitURISchemeRequest>> early_calls;  // main; calls before setup ran

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> typed_state;

  std::mutex listeners_mutex;
  std::map<std::string, std::vector<std::function<void(const Json&)>>, std::less<>> listeners;
};

// app.cpp: ends the loop if it runs; main thread.
void quit_loop(AppState& app);

// window.cpp
std::shared_ptr<WindowState> window_of_webview(AppState& app, WebKitWebView* webview);
void destroy_all_windows(AppState& app);

// bridge.cpp
void register_bridge_scheme(const std::shared_ptr<AppState>& app);
void deliver_call(const std::shared_ptr<AppState>& app, GRef<WebKitURISchemeRequest> request);

// assets.cpp
void register_asset_scheme(const std::shared_ptr<AppState>& app);

// events.cpp: answers true when it handled a framework event command.
bool handle_event_command(Invoke& call);
void deliver_event_to_webview(WebKitWebView* webview, std::string_view event, std::string_view payload_json);

// Finishes a scheme request with a complete response; main thread.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace fw::detail
