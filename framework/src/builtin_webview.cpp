// Web-view commands, read-only. Every window holds one web view, under the
// window's label.
#include "builtins.hpp"

namespace fw::detail {
namespace {

// Turns what GTK and WebKit know about a web view into Json answers. Commands about one web view
// find it through target_window and pass its error on; webview_query wraps that step around a
// plain reader function. The list walks the window map instead, under its lock.
int scale_of(const WindowState& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.webview)); }

template <Json (*Read)(const WindowState&)>
void webview_query(Invoke& call) {
  auto win = target_window(call, "webview");
  if (!win) return settle(call, std::unexpected(win.error()));
  call.resolver.resolve(Read(**win));
}

void get_all_webviews(Invoke& call) {
  Json list = Json::array();
  std::lock_guard lock(call.app->windows_mutex);
  // A window marked gone can still be in the map, so it is skipped here.
  for (const auto& [label, win] : call.app->windows)
    if (!win->gone) list.push_back({{"label", label}, {"windowLabel", label}});
  call.resolver.resolve(std::move(list));
}

// Within its window, in physical pixels.
Json position(const WindowState& w) {
  int x = 0, y = 0;
  // The translation fails when the widgets are not realized; the origin is answered then.
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(w.webview), GTK_WIDGET(w.window), 0, 0, &x, &y)) x = y = 0;
  const int scale = scale_of(w);
  // Widened before multiplying so the product cannot overflow int: y 37 at scale 2 gives 74.
  return {{"x", int64_t{x} * scale}, {"y", int64_t{y} * scale}};
}

Json size(const WindowState& w) {
  const int scale = scale_of(w);
  return {{"width", int64_t{gtk_widget_get_allocated_width(GTK_WIDGET(w.webview))} * scale},
          {"height", int64_t{gtk_widget_get_allocated_height(GTK_WIDGET(w.webview))} * scale}};
}

void url(Invoke& call) {
  auto win = target_window(call, "webview");
  if (!win) return settle(call, std::unexpected(win.error()));
  const char* uri = webkit_web_view_get_uri((*win)->webview);
  if (!uri) return call.resolver.reject("the web view has no address yet");
  call.resolver.resolve(uri);
}

constexpr Builtin kWebviewCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_position", webview_query<position>},
    {"webview_size", webview_query<size>},
    {"webview_url", url},
};

}  // namespace

void register_webview_commands(Builtins& builtins) { builtins.add("webview", kWebviewCommands); }

}  // namespace fw::detail
