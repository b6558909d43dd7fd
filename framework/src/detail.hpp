#pragma once
// Internal state behind the App and Window handles. Fields marked "main" are
// touched on the GTK main thread only; the others say how they are guarded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "framework/framework.hpp"
#include "gobject.hpp"

namespace fw::detail {

struct WindowState {
  std::string label;                  // fixed at creation
  std::atomic<bool> gone{false};
  // main; a close was asked for and its delete request is still queued. Each
  // request queues its own, which would run on the freed window after the
  // first destroyed it: one at a time.
  bool closing = false;
  std::weak_ptr<AppState> app;
  GtkWindow* window = nullptr;        // main; owned by GTK's toplevel list
  WebKitWebView* webview = nullptr;   // main; child of window
  double width = 0, height = 0;       // main; inner size as last asked, fractions kept
  std::pair<int, int> min_size{0, 0};  // main; smallest inner size, in pixels
  // main; a size asked for that the window system has not reported yet: until
  // it does, the window's own size is stale.
  std::optional<std::pair<int, int>> asked_size;
  std::vector<std::function<void()>> focus_handlers;  // main
  // main; the origin of the page the web view shows, as of its last committed
  // load ("fw://localhost" for local pages, "" before the first).
  std::string page_origin;
  // main; event listeners that pages of the web view registered:
  // (event name, the listening page's origin) -> handler ids.
  std::map<std::pair<std::string, std::string>, std::set<uint64_t>> listened;
  gulong focus_signal = 0;            // main
};

// Connects handler, called with the widget, to signal of instance; the
// connection owns the handler and frees it with itself.
template <class F>
void connect_owned(gpointer instance, const char* signal, F handler) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(+[](GtkWidget* w, gpointer data) { (*static_cast<F*>(data))(w); }),
      new F(std::move(handler)), [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

// What every operation on a window answers while its close is on its way.
inline constexpr const char* kWindowClosing = "the window is closing";

class Builtins;  // builtins.hpp

struct AppState {
  AppContext context;
  CommandHandler handler;
  std::shared_ptr<const Builtins> builtins;  // filled at build, read-only after
  SetupStep setup;

  GRef<WebKitWebContext> web_context;  // main
  GMainLoop* loop = nullptr;           // main; owned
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

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Nothing can reach the loop once the state is gone.
  ~AppState() {
    if (loop) g_main_loop_unref(loop);
  }
};

// app.cpp: ends the loop if it runs; main thread.
void quit_loop(AppState& app);

// window.cpp
std::shared_ptr<WindowState> window_of_webview(AppState& app, WebKitWebView* webview);
void destroy_all_windows(AppState& app);

// bridge.cpp
void register_bridge_scheme(const std::shared_ptr<AppState>& app);
// The caller that a frame of origin (as the engine reports it) in the window
// labelled label is for the access check.
Caller caller_of(const std::string& origin, const std::string& label);
// The origin of a page at address, as the engine would report it: "fw://localhost"
// for local pages, "null" for an opaque one, "" for no address.
std::string origin_of_address(std::string_view address);
void deliver_call(const std::shared_ptr<AppState>& app, GRef<WebKitURISchemeRequest> request);

// assets.cpp
void register_asset_scheme(const std::shared_ptr<AppState>& app);

// events.cpp: answers true when it handled a framework event command.
bool handle_event_command(Invoke& call);
// A new page is committed in win's web view: listeners of other origins are gone.
void page_committed(WindowState& win, std::string origin);
void deliver_event_to_webview(WebKitWebView* webview, std::string_view event, std::string_view payload_json);

// Finishes a scheme request with a complete response; main thread.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace fw::detail
