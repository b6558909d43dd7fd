// Window commands, read-only: geometry in physical pixels, state flags,
// monitors, the pointer and the desktop theme, read from GTK and GDK.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "builtins.hpp"

namespace fw::detail {
namespace {

// Answers questions about windows, monitors and the pointer by reading GTK and GDK at the moment
// of the call; nothing is cached. Most commands are small reader functions that window_query wraps
// with the window lookup and its error. The others take no window or need arguments of their own,
// and resolve the call themselves. GDK reports application pixels, so positions and sizes pass
// through the scaling helpers on their way out, with the scale of the window or monitor concerned.
int scale_of(const WindowState& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// Null until the window is realized, so callers need a fallback for that case.
GdkWindow* native_of(const WindowState& w) { return gtk_widget_get_window(GTK_WIDGET(w.window)); }

// Physical pixels: GDK's application pixels times the scale factor.
Json scaled_point(int x, int y, int scale) { return {{"x", int64_t{x} * scale}, {"y", int64_t{y} * scale}}; }
// Widened to 64 bits before multiplying, so the product cannot overflow int. An extent of 800 by
// 600 at scale 2 becomes 1600 by 1200.
Json scaled_extent(int width, int height, int scale) {
  return {{"width", int64_t{width} * scale}, {"height", int64_t{height} * scale}};
}

// A body that reads one value of the window named by "label" (default: the caller's).
template <Json (*Read)(const WindowState&)>
void window_query(Invoke& call) {
  // The reader is a template argument, so each use yields a plain function that fits the command
  // table.
  auto win = target_window(call, "window");
  if (!win) return settle(call, std::unexpected(win.error()));
  call.resolver.resolve(Read(**win));
}

// ------------------------------------------------------------ geometry

// Before the window is realized GTK's own position is the best there is.
Json inner_position(const WindowState& w) {
  int x = 0, y = 0;
  if (GdkWindow* native = native_of(w))
    gdk_window_get_origin(native, &x, &y);
  else
    gtk_window_get_position(w.window, &x, &y);
  return scaled_point(x, y, scale_of(w));
}

Json outer_position(const WindowState& w) {
  // Frame extents include the window manager's border and title bar. Before realization there is
  // no frame to ask about, and the answer equals inner_position.
  GdkRectangle frame{};
  if (GdkWindow* native = native_of(w))
    gdk_window_get_frame_extents(native, &frame);
  else
    gtk_window_get_position(w.window, &frame.x, &frame.y);
  return scaled_point(frame.x, frame.y, scale_of(w));
}

Json inner_size(const WindowState& w) {
  int width = 0, height = 0;
  // GTK answers this without a native window, so no fallback is needed; the window manager's
  // decorations are not counted.
  gtk_window_get_size(w.window, &width, &height);
  return scaled_extent(width, height, scale_of(w));
}

Json outer_size(const WindowState& w) {
  // Until the window is realized, this gives the same numbers as inner_size.
  GdkRectangle frame{};
  if (GdkWindow* native = native_of(w))
    gdk_window_get_frame_extents(native, &frame);
  else
    gtk_window_get_size(w.window, &frame.width, &frame.height);
  return scaled_extent(frame.width, frame.height, scale_of(w));
}

Json scale_factor(const WindowState& w) { return scale_of(w); }

Json title(const WindowState& w) {
  // GTK gives null for a window without a title; the page gets an empty string.
  const char* text = gtk_window_get_title(w.window);
  return text ? text : "";
}

// ------------------------------------------------------------ state flags

template <GdkWindowState Flag>
Json has_state(const WindowState& w) {
  // The flags live in the native window, so an unrealized window answers false for each of them.
  GdkWindow* native = native_of(w);
  return native && (gdk_window_get_state(native) & Flag) != 0;
}

Json is_maximized(const WindowState& w) { return bool(gtk_window_is_maximized(w.window)); }
Json is_focused(const WindowState& w) { return bool(gtk_window_is_active(w.window)); }
Json is_decorated(const WindowState& w) { return bool(gtk_window_get_decorated(w.window)); }
// GTK has no switch of its own for maximizing: a window of fixed size cannot be.
Json is_resizable(const WindowState& w) { return bool(gtk_window_get_resizable(w.window)); }
// Window managers offer minimizing for normal windows, not for dialogs and the like.
Json is_minimizable(const WindowState& w) {
  return gtk_window_get_type_hint(w.window) == GDK_WINDOW_TYPE_HINT_NORMAL;
}
Json is_closable(const WindowState& w) { return bool(gtk_window_get_deletable(w.window)); }
Json is_visible(const WindowState& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); }
Json is_enabled(const WindowState& w) { return bool(gtk_widget_get_sensitive(GTK_WIDGET(w.window))); }
Json is_skip_taskbar(const WindowState& w) { return bool(gtk_window_get_skip_taskbar_hint(w.window)); }
Json is_urgent(const WindowState& w) { return bool(gtk_window_get_urgency_hint(w.window)); }

// ------------------------------------------------------------ monitors

Json rect_of(const GdkRectangle& r, int scale) {
  return {{"position", scaled_point(r.x, r.y, scale)}, {"size", scaled_extent(r.width, r.height, scale)}};
}

Json monitor_json(GdkMonitor* monitor) {
  // GDK may know no primary monitor, for example; the page then gets null in place of an object.
  if (!monitor) return nullptr;
  // The monitor's own scale applies to both rectangles, so monitors with different scales are each
  // measured in their own physical pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  // The work area is the part of the monitor left over by panels and docks, so it can be smaller
  // than the geometry.
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Json out = rect_of(geometry, scale);
  out["name"] = model ? Json(model) : Json(nullptr);
  out["scaleFactor"] = scale;
  out["workArea"] = rect_of(work, scale);
  return out;
}

Json current_monitor(const WindowState& w) {
  GdkWindow* native = native_of(w);
  // A window that is not realized is on no monitor yet, so the answer is null.
  if (!native) return nullptr;
  return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w.window)), native));
}

void primary_monitor(Invoke& call) {
  GdkDisplay* display = gdk_display_get_default();
  call.resolver.resolve(display ? monitor_json(gdk_display_get_primary_monitor(display)) : Json(nullptr));
}

void available_monitors(Invoke& call) {
  // Without a display the list stays empty, which is not an error.
  Json list = Json::array();
  if (GdkDisplay* display = gdk_display_get_default())
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  call.resolver.resolve(std::move(list));
}

Result<double> coordinate(const Invoke& call, std::string_view key) {
  // opt_number reports its own errors; a missing key comes back as an empty optional, which this
  // function turns into an error because both coordinates are required.
  auto value = args::opt_number(call, key);
  if (!value) return std::unexpected(value.error());
  const std::string head = "invalid args `" + std::string(key) + "` for command `" + call.command + "`: ";
  if (!*value) return std::unexpected(head + "command " + call.command + " missing required key " + std::string(key));
  // A NaN would fail each comparison in monitor_from_point and look like a point outside the
  // monitors, so it is refused here.
  if (!std::isfinite(**value)) return std::unexpected(head + "expected a finite number");
  return **value;
}

// The point is in physical pixels, as every position these commands answer.
void monitor_from_point(Invoke& call) {
  auto x = coordinate(call, "x");
  auto y = x ? coordinate(call, "y") : std::unexpected(x.error());
  if (!y) return settle(call, std::unexpected(y.error()));
  GdkDisplay* display = gdk_display_get_default();
  Json found = nullptr;
  // The loop stops at the first match. Without a display the count is 0, and the answer stays
  // null.
  for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n && found.is_null(); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const double left = double(g.x) * scale, top = double(g.y) * scale;
    // The left and top edges belong to the monitor, the right and bottom ones do not, so a point
    // on a shared edge has one owner. A monitor at x 1920, 1280 wide, at scale 2 covers 3840 up to
    // but not including 6400.
    if (*x >= left && *x < left + double(g.width) * scale && *y >= top && *y < top + double(g.height) * scale)
      found = monitor_json(monitor);
  }
  call.resolver.resolve(std::move(found));
}

void cursor_position(Invoke& call) {
  GdkDisplay* display = gdk_display_get_default();
  // A display may lack a seat, and a seat a pointer; each null carries through to the single test
  // below.
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return call.resolver.reject("there is no pointer on this display");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK expects application pixels here, so the monitor is looked up before the point is scaled.
  // The scale falls back to 1 if no monitor is found.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  call.resolver.resolve(scaled_point(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1));
}

// ------------------------------------------------------------ list and theme

void get_all_windows(Invoke& call) {
  Json labels = Json::array();
  // Held while the map is walked; windows marked gone are left out though they are still in it.
  std::lock_guard lock(call.app->windows_mutex);
  for (const auto& [label, win] : call.app->windows)
    if (!win->gone) labels.push_back(label);
  call.resolver.resolve(std::move(labels));
}

void theme(Invoke& call) {
  // The answer is the same for every window, but a label that names none is still an error.
  auto win = target_window(call, "window");
  if (!win) return settle(call, std::unexpected(win.error()));
  call.resolver.resolve(std::string(desktop_theme()));
}

constexpr Builtin kWindowCommands[] = {
    {"get_all_windows", get_all_windows},
    {"scale_factor", window_query<scale_factor>},
    {"inner_position", window_query<inner_position>},
    {"outer_position", window_query<outer_position>},
    {"inner_size", window_query<inner_size>},
    {"outer_size", window_query<outer_size>},
    {"is_fullscreen", window_query<has_state<GDK_WINDOW_STATE_FULLSCREEN>>},
    {"is_minimized", window_query<has_state<GDK_WINDOW_STATE_ICONIFIED>>},
    {"is_maximized", window_query<is_maximized>},
    {"is_focused", window_query<is_focused>},
    {"is_decorated", window_query<is_decorated>},
    {"is_resizable", window_query<is_resizable>},
    {"is_maximizable", window_query<is_resizable>},
    {"is_minimizable", window_query<is_minimizable>},
    {"is_closable", window_query<is_closable>},
    {"is_visible", window_query<is_visible>},
    {"is_enabled", window_query<is_enabled>},
    {"is_always_on_top", window_query<has_state<GDK_WINDOW_STATE_ABOVE>>},
    {"is_always_on_bottom", window_query<has_state<GDK_WINDOW_STATE_BELOW>>},
    {"is_skip_taskbar", window_query<is_skip_taskbar>},
    {"is_urgent", window_query<is_urgent>},
    {"title", window_query<title>},
    {"current_monitor", window_query<current_monitor>},
    {"primary_monitor", primary_monitor},
    {"monitor_from_point", monitor_from_point},
    {"available_monitors", available_monitors},
    {"cursor_position", cursor_position},
    {"theme", theme},
};
// Adding or removing a command stops the build until this count is changed to match.
static_assert(std::size(kWindowCommands) == 28);

}  // namespace

// Dark if the settings ask applications for it or if the theme's name ends in a dark suffix.
// Without settings, as when there is no display, the answer is "light".
std::string_view desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands out a copy of the string, which must be freed; the final nullptr ends the
  // property list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  // Lower case lets "Adwaita-Dark" match "-dark" below. The unsigned char parameter matters, since
  // tolower is undefined for negative values such as bytes outside ASCII.
  std::ranges::transform(theme_name, theme_name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // Only the end of the name counts: "yaru-dark" is dark, "darkness" is not.
  const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

void register_window_commands(Builtins& builtins) { builtins.add("window", kWindowCommands); }

}  // namespace fw::detail
