// The tray commands: a status icon through the desktop's StatusNotifierItem
// service. Icons go to the host as PNG files in a private folder (or one of
// the application's own folders that the page names), under names of our own.
// Without a tray host the icon is still made and answers; supports_tray tells
// pages whether anyone shows it.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <unistd.h>

#include "menus.hpp"

namespace fw::detail {
namespace {

// Tray commands find an icon either in the calling page's resource table or by id in the map
// behind trays(), then drive the AppIndicator inside the Tray. The map holds only weak pointers,
// so an icon lives as long as something else holds its Tray. Pictures reach the indicator by name:
// they are written as files into the tray's folder first. Removal empties the Tray but leaves the
// object to its holders, so a null indicator is the sign for "gone" that lookups test before use.
constexpr const char* kGone = "the tray icon has been removed";

// Owns one reference to the indicator and one to the blank menu, plus the folder while own_dir is
// set. Copying is deleted because a second copy would release the same references and delete the
// same files.
struct Tray : Resource {
  static constexpr std::string_view kKind = "tray icon";
  std::string_view kind() const override { return kKind; }
  Tray() = default;
  Tray(const Tray&) = delete;
  ~Tray() override { remove(); }

  // Can run more than once for one Tray: by command, when the owning page goes, and again from the
  // destructor. Every step therefore clears what it has released, and a second run finds nothing
  // to do.
  void remove() {
    if (view) close_menu_view(view);
    view = nullptr;
    if (indicator) {
      // The unref drops only this reference; going passive first hides the icon even if something
      // else still holds the indicator.
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    indicator = nullptr;
    if (blank_menu) g_object_unref(blank_menu);
    blank_menu = nullptr;
    for (auto* file : {&icon_file, &attention_file}) forget_file(*file);
    // rmdir takes only an empty folder, so the pictures must be unlinked first. A folder the page
    // named has own_dir false and stays in place.
    if (own_dir) ::rmdir(dir.c_str());
    own_dir = false;
  }

  // An empty name means no picture of ours is in use, so nothing is unlinked. Otherwise the path
  // is built from the current dir: with dir "/tmp/x" and file "icon-3" it is "/tmp/x/icon-3.png".
  // Callers that change dir must call this before they do.
  void forget_file(std::string& file) {
    if (!file.empty()) ::unlink((dir + "/" + file + ".png").c_str());
    file.clear();
  }

  std::string id;
  const WindowState* owner = nullptr;  // the web view that made it; only compared
  AppIndicator* indicator = nullptr;  // held
  GtkMenu* blank_menu = nullptr;      // held: hosts show nothing without a menu
  std::shared_ptr<MenuNode> menu;
  GtkMenu* view = nullptr;
  std::string dir;
  bool own_dir = false;
  std::string icon_file, attention_file;  // names in dir, without ".png"
  std::shared_ptr<const Image> icon, attention;  // to write again into a new folder
  // Counts the pictures written so far, for both slots together. It is not reset when the folder
  // changes, so one tray does not use a name twice.
  uint64_t files = 0;
  std::string tooltip;
  bool menu_on_left_click = true;
};

// Allocated once and not freed, so the order of static destruction at exit cannot leave a dangling
// map. std::less<> lets find() take a string_view without building a string. There is no lock:
// users must stay on one thread, as they must for GTK.
std::map<std::string, std::weak_ptr<Tray>, std::less<>>& trays() {
  static auto* all = new std::map<std::string, std::weak_ptr<Tray>, std::less<>>();
  return *all;
}

// Answers null for an unknown id, for a Tray already destroyed and for one that remove() has
// emptied. The last two also lose their map entry here, which frees the id for a new icon.
std::shared_ptr<Tray> live_tray(std::string_view id) {
  auto it = trays().find(id);
  if (it == trays().end()) return nullptr;
  auto tray = it->second.lock();
  if (!tray || !tray->indicator) {
    trays().erase(it);
    return nullptr;
  }
  return tray;
}

// The service names the icon's D-Bus object by this id: keep it to safe bytes.
std::string indicator_id(const std::string& app, const std::string& id) {
  // Keeps ids apart when cleaning or cutting makes their text equal, as with "a.b" and "a_b". For
  // the application "org.demo" and the id "main", the first call gives "org_demo_main_1".
  static uint64_t next = 0;
  std::string out = app.empty() ? "fw" : app;
  // The cut at 64 bytes may split a UTF-8 character, which does no harm: the loop below turns
  // bytes outside ASCII into underscores.
  out += "_" + id.substr(0, 64);
  for (char& c : out)
    if (!g_ascii_isalnum(c) && c != '_' && c != '-') c = '_';
  return out + "_" + std::to_string(++next);
}

// Writes the picture under a new name and answers the name.
Result<std::string> write_icon(Tray& tray, const Rgba& picture) {
  auto png = encode_png(picture);
  if (!png) return std::unexpected(png.error());
  // A fresh name leaves the previous picture's file untouched until set_icon knows that the new
  // one was written.
  const std::string name = "icon-" + std::to_string(++tray.files);
  const std::string path = tray.dir + "/" + name + ".png";
  GErrorPtr error;
  // GLib writes a temporary file and renames it into place, so a reader does not meet half a PNG
  // under this name.
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(png->data()), gssize(png->size()),
                           error.out_param()))
    return std::unexpected(std::string("the tray icon cannot be written: ") + error.message());
  // The indicator gets bare names and looks them up in this folder. The path is set with each
  // write because set_folder may have changed dir since the last one.
  app_indicator_set_icon_theme_path(tray.indicator, tray.dir.c_str());
  return name;
}

// Puts a picture, or the default when image is null, into the normal or the attention slot. The
// default is a generic themed icon for the normal slot and an empty name for the attention one.
// The new file is written before anything else changes, so a failed write leaves the slot and the
// shown icon as they were.
Status set_icon(Tray& tray, const std::shared_ptr<const Image>& image, bool attention) {
  std::string& slot = attention ? tray.attention_file : tray.icon_file;
  std::string name = attention ? "" : "application-x-executable";
  if (image) {
    auto written = write_icon(tray, image->rgba);
    if (!written) return std::unexpected(written.error());
    name = *written;
  }
  tray.forget_file(slot);
  // The slot stays empty for a default icon: its name belongs to the icon theme, and forget_file
  // must not look for it in our folder.
  if (image) slot = name;
  (attention ? tray.attention : tray.icon) = image;
  if (attention)
    app_indicator_set_attention_icon_full(tray.indicator, name.c_str(), tray.tooltip.c_str());
  else
    app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.tooltip.c_str());
  return {};
}

// Replaces the menu; a null menu, or one that yields no view, brings back the blank one. The old
// view is closed before tray.menu is assigned, since that assignment may drop the last reference
// to the nodes the view was opened on.
void set_menu(Tray& tray, std::shared_ptr<MenuNode> menu, const std::shared_ptr<AppState>& app) {
  if (tray.view) close_menu_view(tray.view);
  tray.view = nullptr;
  tray.menu = std::move(menu);
  if (tray.menu) tray.view = open_menu_view(tray.menu, app);
  app_indicator_set_menu(tray.indicator, tray.view ? tray.view : tray.blank_menu);
}

// A folder the page names must be one of the application's own, or below one.
Result<std::string> own_folder(const Invoke& call, const std::string& path) {
  // Only whole ".." components are refused: "/a/../b" and "/a/.." fail, while "/a/..b" passes this
  // test.
  if (!path.starts_with('/') || path.find("/../") != std::string::npos || path.ends_with("/.."))
    return std::unexpected("a tray icon folder must be an absolute path without `..`");
  auto roots = own_directories(call.app->context.config.identifier);
  bool inside = false;
  // This test comes before the folder is made, so a path outside the roots is refused without
  // creating anything there.
  for (const auto& root : roots) inside = inside || within_directory(path, root);
  if (!inside) return std::unexpected("a tray icon folder must be inside the application's own folders");
  // An existing folder also counts as success and keeps its mode; 0700 applies to the folders made
  // here.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return std::unexpected("the tray icon folder cannot be made");
  // Checked again now that the folder exists, and the resolved path, not the page's own text, is
  // what callers get.
  auto real = resolve_own_path(path, roots);
  if (!real) return std::unexpected("a tray icon folder must be inside the application's own folders");
  return real;
}

// Moves the pictures: the old files go, the current ones are written anew.
Status set_folder(Tray& tray, std::string dir, bool own) {
  // forget_file and rmdir both work from the old tray.dir, so they must run before it is replaced.
  // With icon-1 and icon-2 in use, the move deletes both and writes icon-3 and icon-4 in the new
  // folder. If that writing fails, the new folder is still the current one.
  for (auto* file : {&tray.icon_file, &tray.attention_file}) tray.forget_file(*file);
  if (tray.own_dir) ::rmdir(tray.dir.c_str());
  tray.dir = std::move(dir);
  tray.own_dir = own;
  // Local copies hold the pictures while set_icon assigns the members they came from.
  auto icon = tray.icon, attention = tray.attention;
  if (icon)
    if (auto ok = set_icon(tray, icon, false); !ok) return ok;
  if (attention) return set_icon(tray, attention, true);
  return {};
}

// The map entry made here is weak, so the caller must keep the returned pointer. Letting it go
// destroys the Tray, which takes the icon and its folder away again.
Result<std::shared_ptr<Tray>> make_tray(const Invoke& call, std::string id) {
  if (live_tray(id)) return std::unexpected("a tray icon with the id `" + id + "` already exists");
  auto owner = calling_window(call);
  if (!owner) return std::unexpected(owner.error());
  // Made only once nothing else can refuse, so a refusal leaves no folder behind.
  GChars dir(g_dir_make_tmp("fw-tray-XXXXXX", nullptr));
  if (!dir) return std::unexpected("no folder for the tray icon's pictures");
  auto tray = std::make_shared<Tray>();
  tray->id = std::move(id);
  tray->owner = owner->get();
  tray->dir = dir.get();
  tray->own_dir = true;
  const std::string sni_id = indicator_id(call.app->context.config.identifier, tray->id);
  tray->indicator =
      app_indicator_new(sni_id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // A new GtkMenu starts with a floating reference; sinking it makes it an owned one, which
  // remove() later releases.
  tray->blank_menu = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
  app_indicator_set_menu(tray->indicator, tray->blank_menu);
  // An indicator starts out passive, that is hidden, so it is made active once it has a menu.
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays()[tray->id] = tray;
  return tray;
}

// Each step runs only if the one before it succeeded, so the first error is the one that comes
// out.
Result<std::shared_ptr<Tray>> tray_arg(const Invoke& call) {
  auto id = res_args::id(call);
  auto table = id ? caller_resources(call) : std::unexpected(id.error());
  auto tray = table ? (*table)->get<Tray>(*id) : std::unexpected(table.error());
  // A resource id can outlive its icon: tray_remove_by_id empties the Tray without touching the
  // tables that hold it.
  if (tray && !(*tray)->indicator) return std::unexpected(kGone);
  return tray;
}

// Applies the options of a new tray; each is checked before anything is made.
struct TrayOptions {
  std::shared_ptr<Image> icon;
  std::shared_ptr<MenuNode> menu;
  std::optional<std::string> tooltip, title, folder;
  // Empty when the page gave no value; tray_new then takes true.
  std::optional<bool> menu_on_left_click;
};

Result<TrayOptions> read_options(const Invoke& call) {
  TrayOptions o;
  auto icon = opt_image_arg(call, "icon");
  if (!icon) return std::unexpected(icon.error());
  o.icon = *icon;
  auto menu = opt_menu_arg(call, "menu");
  if (!menu) return std::unexpected(menu.error());
  o.menu = *menu;
  for (auto [key, slot] : {std::pair{"tooltip", &o.tooltip}, {"title", &o.title}, {"temp_dir_path", &o.folder}}) {
    auto value = args::opt_c_string(call, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  auto left = res_args::opt_bool(call, "show_menu_on_left_click");
  if (!left) return std::unexpected(left.error());
  o.menu_on_left_click = *left;
  // own_folder creates the folder as well as checking it, so it comes last, after the other
  // options have been accepted.
  if (o.folder) {
    auto folder = own_folder(call, *o.folder);
    if (!folder) return std::unexpected(folder.error());
    o.folder = *folder;
  }
  return o;
}

void tray_new(Invoke& call) {
  auto id = args::opt_c_string(call, "id");
  auto options = id ? read_options(call) : std::unexpected(id.error());
  auto table = options ? caller_resources(call) : std::unexpected(options.error());
  if (!table) return call.resolver.reject(table.error());
  static uint64_t unnamed = 0;
  // value_or evaluates its argument even when an id was given, so named icons use up numbers too:
  // after a first icon called "main", the next unnamed one is "fw-tray-2".
  auto tray = make_tray(call, id->value_or("fw-tray-" + std::to_string(++unnamed)));
  if (!tray) return call.resolver.reject(tray.error());
  Tray& t = **tray;
  // The result can be dropped because the tray has no pictures yet: nothing is written, and only
  // the private folder is exchanged for the named one.
  if (options->folder) (void)set_folder(t, *options->folder, false);
  // Must precede set_icon, which passes the tooltip on as the icon's description.
  t.tooltip = options->tooltip.value_or("");
  t.menu_on_left_click = options->menu_on_left_click.value_or(true);
  if (options->title) app_indicator_set_title(t.indicator, options->title->c_str());
  // On failure the local pointer is the only owner, so returning destroys the Tray and undoes what
  // make_tray did.
  if (auto shown = set_icon(t, options->icon, false); !shown) return call.resolver.reject(shown.error());
  if (options->menu) set_menu(t, options->menu, call.app);
  call.resolver.resolve(Json{{"rid", (*table)->add(*tray)}, {"id", t.id}});
}

// An unknown or removed id answers null and is not an error. Otherwise the id comes from the
// caller's own table, so a page can reach an icon that another page made.
void tray_get_by_id(Invoke& call) {
  auto id = args::c_string(call, "id");
  auto table = id ? caller_resources(call) : std::unexpected(id.error());
  if (!table) return call.resolver.reject(table.error());
  auto tray = live_tray(*id);
  call.resolver.resolve(tray ? Json((*table)->id_for(tray)) : Json(nullptr));
}

// Works on an icon whichever page made it. The Tray object may live on in resource tables, where
// tray_arg answers with kGone from now on.
void tray_remove_by_id(Invoke& call) {
  auto id = args::c_string(call, "id");
  if (!id) return call.resolver.reject(id.error());
  auto tray = live_tray(*id);
  if (!tray) return call.resolver.reject("no tray icon has the id `" + *id + "`");
  tray->remove();
  trays().erase(*id);
  call.resolver.resolve(nullptr);
}

void tray_set_icon(Invoke& call) {
  auto tray = tray_arg(call);
  auto icon = tray ? opt_image_arg(call, "icon") : std::unexpected(tray.error());
  auto done = icon ? set_icon(**tray, *icon, false) : Status(std::unexpected(icon.error()));
  settle(call, done ? Result<Json>(nullptr) : std::unexpected(done.error()));
}

void tray_set_attention_icon(Invoke& call) {
  auto tray = tray_arg(call);
  auto icon = tray ? opt_image_arg(call, "icon") : std::unexpected(tray.error());
  auto done = icon ? set_icon(**tray, *icon, true) : Status(std::unexpected(icon.error()));
  settle(call, done ? Result<Json>(nullptr) : std::unexpected(done.error()));
}

void tray_set_menu(Invoke& call) {
  auto tray = tray_arg(call);
  auto menu = tray ? opt_menu_arg(call, "menu") : std::unexpected(tray.error());
  if (!menu) return call.resolver.reject(menu.error());
  set_menu(**tray, *menu, call.app);
  call.resolver.resolve(nullptr);
}

// The service has no tooltip of its own: the text describes the icon instead.
void tray_set_tooltip(Invoke& call) {
  auto tray = tray_arg(call);
  auto text = tray ? args::opt_c_string(call, "tooltip") : std::unexpected(tray.error());
  if (!text) return call.resolver.reject(text.error());
  Tray& t = **tray;
  t.tooltip = text->value_or("");
  // The indicator takes a description only together with an icon name, so the current name is sent
  // again with the new text.
  if (const char* icon = app_indicator_get_icon(t.indicator)) app_indicator_set_icon_full(t.indicator, icon, t.tooltip.c_str());
  call.resolver.resolve(nullptr);
}

void tray_set_title(Invoke& call) {
  auto tray = tray_arg(call);
  auto title = tray ? args::opt_c_string(call, "title") : std::unexpected(tray.error());
  if (!title) return call.resolver.reject(title.error());
  app_indicator_set_title((*tray)->indicator, title->value_or("").c_str());
  call.resolver.resolve(nullptr);
}

void tray_set_visible(Invoke& call) {
  auto tray = tray_arg(call);
  auto visible = tray ? res_args::boolean(call, "visible") : std::unexpected(tray.error());
  if (!visible) return call.resolver.reject(visible.error());
  // Passive only hides the icon: its menu, pictures and folder stay, and making it active shows it
  // again unchanged.
  app_indicator_set_status((*tray)->indicator, *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  call.resolver.resolve(nullptr);
}

void tray_set_temp_dir_path(Invoke& call) {
  auto tray = tray_arg(call);
  auto path = tray ? args::opt_c_string(call, "path") : std::unexpected(tray.error());
  if (!path) return call.resolver.reject(path.error());
  if (!*path) return call.resolver.resolve(nullptr);  // the private folder stays
  auto folder = own_folder(call, **path);
  if (!folder) return call.resolver.reject(folder.error());
  // Passing false for own means that removing the tray later deletes its pictures but not this
  // folder.
  Status moved = set_folder(**tray, *folder, false);
  settle(call, moved ? Result<Json>(nullptr) : std::unexpected(moved.error()));
}

// Kept for the page to read back; the tray host decides what a click does.
void tray_set_show_menu_on_left_click(Invoke& call) {
  auto tray = tray_arg(call);
  auto on_left = tray ? res_args::boolean(call, "on_left") : std::unexpected(tray.error());
  if (!on_left) return call.resolver.reject(on_left.error());
  (*tray)->menu_on_left_click = *on_left;
  call.resolver.resolve(nullptr);
}

// The service never tells where the host shows the icon.
void tray_rect(Invoke& call) {
  // The lookup still counts: a live icon answers null, a removed one gives an error.
  auto tray = tray_arg(call);
  settle(call, tray ? Result<Json>(nullptr) : std::unexpected(tray.error()));
}

constexpr Builtin kTrayCommands[] = {
    {"new", tray_new},
    {"get_by_id", tray_get_by_id},
    {"remove_by_id", tray_remove_by_id},
    {"set_icon", tray_set_icon},
    {"set_menu", tray_set_menu},
    {"set_tooltip", tray_set_tooltip},
    {"set_title", tray_set_title},
    {"set_visible", tray_set_visible},
    {"set_temp_dir_path", tray_set_temp_dir_path},
    {"set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
    {"rect", tray_rect},
    {"set_attention_icon", tray_set_attention_icon},
};

}  // namespace

// A host is there when the watcher owns its name on the session bus and says
// a host has registered with it.
bool tray_supported() {
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // The call blocks, so it waits 1000 ms at most, and the flag keeps the question from starting a
  // watcher that is not running. An error or a timeout gives a null reply, which counts as no
  // host.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (!reply) return false;
  GVariant* value = nullptr;
  // Unpacking "v" hands out a new reference, so value and reply are released separately.
  g_variant_get(reply, "(v)", &value);
  // The type is tested first because g_variant_get_boolean may only be used on a boolean.
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

namespace {

// Other pages may hold a tray icon by id, but it goes with the page that made it.
void remove_trays_of(const WindowState* owner) {
  // The owner pointer is compared and not followed, so the window behind it may already be coming
  // apart.
  for (auto it = trays().begin(); it != trays().end();) {
    auto tray = it->second.lock();
    if (tray && tray->owner == owner) tray->remove();
    // erase returns the next entry, which keeps the loop valid while it drops the icons just
    // removed and those that had already expired.
    it = tray && tray->indicator ? std::next(it) : trays().erase(it);
  }
}

}  // namespace

// This definition replaces the weak placeholder of the same name at link time. The callback is
// what ties an icon's life to the page that made it.
void register_tray_commands(Builtins& builtins) {
  when_web_view_goes(remove_trays_of);
  builtins.add("tray", kTrayCommands);
}

}  // namespace fw::detail
