// Web-view windows: creation on the main thread, the label map, and every
// window operation carried to the main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <tuple>

#include "detail.hpp"
#include "json_bound/json_bound.hpp"
#include "main_thread.hpp"

namespace fw {
namespace {

using detail::AppState;
using detail::GRef;
using detail::WindowState;

constexpr const char* kWindowGone = "window not found: it has been closed";
constexpr const char* kLoopGone = "the event loop has ended";

int pixels(double logical) { return int(std::lround(logical)); }

void on_destroyed(const std::shared_ptr<WindowState>& win) {
  win->gone = true;
  win->window = nullptr;
  win->webview = nullptr;
  win->focus_handlers.clear();
  auto app = win->app.lock();
  if (!app) return;
  bool none_left = false;
  {
    std::lock_guard lock(app->windows_mutex);
    auto it = app->windows.find(win->label);
    if (it != app->windows.end() && it->second == win) app->windows.erase(it);
    none_left = app->windows.empty();
  }
  if (none_left) detail::quit_loop(*app);
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     WebKitUserContentInjectedFrames frames) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The framework's page interface goes into every frame, first, so that the
// application's init script (top frame only) can already call through it.
GRef<WebKitUserContentManager> make_content_manager(const AppState& app, const WindowOptions& options) {
  GRef<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  for (const auto& script : app.context.page_scripts)
    add_user_script(manager.get(), script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  if (!options.init_script.empty())
    add_user_script(manager.get(), options.init_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  return manager;
}

std::string address_of(const WindowOptions& options) {
  if (auto* external = std::get_if<WindowOptions::External>(&options.address)) return external->url;
  std::string_view path = std::get<WindowOptions::Local>(options.address).path;
  while (path.starts_with('/')) path.remove_prefix(1);
  return "fw://localhost/" + std::string(path);
}

// Texts that GTK and the engine take as C strings would be cut at a NUL.
Status check_texts(const WindowOptions& options) {
  const std::string address = address_of(options);
  const std::pair<const char*, std::string_view> texts[] = {
      {"label", options.label}, {"title", options.title}, {"address", address},
      {"init script", options.init_script}};
  for (const auto& [name, text] : texts)
    if (json_bound::has_nul(text)) return std::unexpected(std::string("the window's ") + name + " holds a NUL character");
  return {};
}

Status check_new_window(AppState& app, const WindowOptions& options) {
  if (options.label.empty()) return std::unexpected("a window label must not be empty");
  if (auto texts = check_texts(options); !texts) return texts;
  if (!(options.width > 0 && options.height > 0 && std::isfinite(options.width) && std::isfinite(options.height)))
    return std::unexpected("invalid window size");
  std::lock_guard lock(app.windows_mutex);
  if (app.windows.contains(options.label))
    return std::unexpected("a window with the label `" + options.label + "` already exists");
  return {};
}

// Only the asked size itself settles a request: leaving the maximized or
// full-screen state first reports the window's earlier size.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* win = static_cast<WindowState*>(data);
  if (win->asked_size && std::pair(event->width, event->height) == *win->asked_size)
    win->asked_size.reset();
  return FALSE;
}

void watch_window(const std::shared_ptr<WindowState>& win) {
  detail::connect_owned(win->window, "destroy", [win](GtkWidget*) { on_destroyed(win); });
  g_signal_connect(win->window, "configure-event", G_CALLBACK(on_configure), win.get());
  // Events go only to the page the web view shows: its origin decides.
  g_signal_connect(win->webview, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(webview);
                     detail::page_committed(*static_cast<WindowState*>(data),
                                            detail::origin_of_address(uri ? uri : ""));
                   }),
                   win.get());
  // The queued delete request has arrived: the window is destroyed right after
  // this, unless a handler keeps it, when a later close may ask again.
  g_signal_connect(win->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WindowState*>(data)->closing = false;
                     return FALSE;
                   }),
                   win.get());
}

Result<Window> build_window(const std::shared_ptr<AppState>& app, const WindowOptions& options) {
  detail::assert_main_thread("create_window");
  if (auto ok = check_new_window(*app, options); !ok) return std::unexpected(ok.error());
  auto win = std::make_shared<WindowState>();
  win->label = options.label;
  win->app = app;
  win->width = options.width;
  win->height = options.height;

  auto content = make_content_manager(*app, options);
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context.get(),
                                               "user-content-manager", content.get(), nullptr));
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, pixels(options.width), pixels(options.height));
  if (options.min_size) {
    win->min_size = {pixels(options.min_size->first), pixels(options.min_size->second)};
    gtk_widget_set_size_request(GTK_WIDGET(webview), win->min_size.first, win->min_size.second);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  win->window = window;
  win->webview = webview;
  watch_window(win);
  {
    std::lock_guard lock(app->windows_mutex);
    app->windows.emplace(win->label, win);
  }
  webkit_web_view_load_uri(webview, address_of(options).c_str());
  if (options.maximized) gtk_window_maximize(window);
  gtk_widget_show_all(GTK_WIDGET(window));
  if (options.focused) {
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(webview));
  }
  return Window(win);
}

// Runs op on the main thread against a live window that is not closing.
template <class R>
Result<R> with_window(const std::shared_ptr<WindowState>& win, std::function<Result<R>(WindowState&)> op) {
  return detail::call_on_main<Result<R>>(
      [win, op = std::move(op)]() -> Result<R> {
        if (win->gone || !win->window) return std::unexpected(kWindowGone);
        if (win->closing) return std::unexpected(detail::kWindowClosing);
        return op(*win);
      },
      std::unexpected(kLoopGone));
}

Status with_window(const std::shared_ptr<WindowState>& win, std::function<void(WindowState&)> op) {
  auto done = with_window<bool>(win, [op = std::move(op)](WindowState& w) -> Result<bool> {
    op(w);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

void center_now(WindowState& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                               : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  // Right after a resize the window still reports its old size.
  if (w.asked_size) std::tie(width, height) = *w.asked_size;
  gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Handlers are application code; nothing they throw may unwind through GTK.
void run_focus_handler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "focus handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "focus handler failed\n");
  }
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<WindowState*>(data);
  auto handlers = win->focus_handlers;  // a handler may add another
  for (auto& handler : handlers) run_focus_handler(handler);
  return FALSE;
}

}  // namespace

namespace detail {

std::shared_ptr<WindowState> window_of_webview(AppState& app, WebKitWebView* webview) {
  std::lock_guard lock(app.windows_mutex);
  for (auto& [label, win] : app.windows)
    if (win->webview == webview && !win->gone) return win;
  return nullptr;
}

void destroy_all_windows(AppState& app) {
  std::vector<std::shared_ptr<WindowState>> open;
  {
    std::lock_guard lock(app.windows_mutex);
    for (auto& [label, win] : app.windows) open.push_back(win);
  }
  for (auto& win : open)
    if (win->window) gtk_widget_destroy(GTK_WIDGET(win->window));
}

}  // namespace detail

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(state_->windows_mutex);
  auto it = state_->windows.find(label);
  if (it == state_->windows.end() || it->second->gone) return std::nullopt;
  return Window(it->second);
}

Result<Window> App::create_window(WindowOptions options) {
  auto app = state_;
  return detail::call_on_main<Result<Window>>([app, options] { return build_window(app, options); },
                                              std::unexpected(kLoopGone));
}

const std::string& Window::label() const { return state_->label; }

Status Window::show() {
  return with_window(state_, [](WindowState& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Status Window::set_focus() {
  return with_window(state_, [](WindowState& w) {
    gtk_window_present(w.window);
    gtk_widget_grab_focus(GTK_WIDGET(w.webview));
  });
}

Status Window::set_size(double width, double height) {
  if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)))
    return std::unexpected("invalid window size");
  return with_window(state_, [width, height](WindowState& w) {
    w.width = width;
    w.height = height;
    int now_width = 0, now_height = 0;
    gtk_window_get_size(w.window, &now_width, &now_height);
    const std::pair asked(std::max(pixels(width), w.min_size.first),
                          std::max(pixels(height), w.min_size.second));
    if (asked != std::pair(now_width, now_height))
      w.asked_size = asked;
    else
      w.asked_size.reset();
    gtk_window_resize(w.window, asked.first, asked.second);
  });
}

Status Window::center() { return with_window(state_, [](WindowState& w) { center_now(w); }); }

Status Window::maximize() {
  return with_window(state_, [](WindowState& w) { gtk_window_maximize(w.window); });
}

Status Window::unmaximize() {
  return with_window(state_, [](WindowState& w) { gtk_window_unmaximize(w.window); });
}

Status Window::set_fullscreen(bool on) {
  return with_window(state_, [on](WindowState& w) {
    if (on)
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
  });
}

Status Window::set_decorations(bool on) {
  return with_window(state_, [on](WindowState& w) { gtk_window_set_decorated(w.window, on); });
}

// A close asked for while one is on its way changes nothing.
Status Window::close() {
  return detail::call_on_main<Status>(
      [win = state_]() -> Status {
        if (win->gone || !win->window) return std::unexpected(kWindowGone);
        if (win->closing) return {};
        // GTK queues nothing for a window that was never realized.
        win->closing = gtk_widget_get_realized(GTK_WIDGET(win->window));
        gtk_window_close(win->window);
        return {};
      },
      std::unexpected(kLoopGone));
}

bool Window::is_visible() const {
  auto visible = with_window<bool>(
      state_, [](WindowState& w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w.window)); });
  return visible.value_or(false);
}

bool Window::is_maximized() const {
  auto maximized = with_window<bool>(
      state_, [](WindowState& w) -> Result<bool> { return gtk_window_is_maximized(w.window); });
  return maximized.value_or(false);
}

Result<std::string> Window::url() const {
  return with_window<std::string>(state_, [](WindowState& w) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(w.webview);
    if (!uri) return std::unexpected("the web view has no address yet");
    return std::string(uri);
  });
}

Status Window::navigate(std::string_view address) {
  if (json_bound::has_nul(address) || !url::parse(address)) return std::unexpected("invalid url: " + std::string(address));
  return with_window(state_, [address = std::string(address)](WindowState& w) {
    webkit_web_view_load_uri(w.webview, address.c_str());
  });
}

Status Window::clear_website_data() {
  return with_window(state_, [](WindowState& w) {
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(w.webview));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        },
        nullptr);
  });
}

Status Window::on_focus_gained(std::function<void()> handler) {
  return with_window(state_, [handler = std::move(handler)](WindowState& w) {
    w.focus_handlers.push_back(handler);
    if (w.focus_signal == 0)
      w.focus_signal = g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  });
}

WebKitWebView* Window::webview() const {
  detail::assert_main_thread("Window::webview");
  return state_->gone || state_->closing ? nullptr : state_->webview;
}

GtkWindow* Window::gtk_window() const {
  detail::assert_main_thread("Window::gtk_window");
  return state_->gone || state_->closing ? nullptr : state_->window;
}

}  // namespace fw
