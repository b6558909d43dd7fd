// The menu commands and the GTK widgets that show menus: popups, window
// menu bars (a window's own, or the app menu on every window) and the tray's
// menu. The model (menu_model.hpp) is the truth; widgets are views onto it,
// rebuilt on the next idle after any change, and gone once the model is.
#include <algorithm>
#include <cstdio>

#include "main_thread.hpp"
#include "menus.hpp"

namespace fw::detail {
namespace {

// The kind decides how a view ends: a popup's widget is destroyed with the view, a bar's widget
// stays in its window for the next menu, and a tray's is emptied and let go.
enum class ViewKind { Popup, Bar, Tray };

// One widget showing one menu. It holds the model, window and application weakly, so an open view
// keeps none of them alive; an expired root is simply drawn as an empty shell.
struct View {
  ViewKind kind;
  std::weak_ptr<MenuNode> root;
  // Null once drop_view has let it go; code that runs later tests this before touching the view.
  GtkMenuShell* shell = nullptr;  // held
  std::weak_ptr<WindowState> window;  // where window actions go; none for the tray
  std::weak_ptr<AppState> app;
  GtkAccelGroup* accel = nullptr;  // menu bars: the window's, for the items' shortcuts
};

// A window's menu bar: the box that holds bar and web view once a menu was shown.
struct Bar {
  GtkWidget* bar = nullptr;  // owned by the window's widget tree
  GtkAccelGroup* accel = nullptr;  // held
  std::shared_ptr<View> view;
  std::weak_ptr<MenuNode> own;  // the window's own menu, before the app menu
  std::weak_ptr<WindowState> window;
  std::weak_ptr<AppState> app;
};

// State shared by all menu code, without a lock: it belongs to the main thread, where GTK runs and
// where refreshes are posted.
struct Menus {
  std::vector<std::shared_ptr<View>> views;
  // The key serves as an identity and is not followed. The entry goes when the window is
  // destroyed, before another WindowState could be mistaken for it.
  std::map<const WindowState*, Bar> bars;
  // Weak, so the app menu vanishes from the windows once nothing else holds the model.
  std::weak_ptr<MenuNode> app_menu;
  std::weak_ptr<AppState> app_menu_owner;
  bool refresh_queued = false;
  bool show_hook = false;
};

// Allocated once and never freed, so a GTK handler that runs while the process exits still finds
// it.
Menus& menus() {
  static auto* all = new Menus();
  return *all;
}

void refresh_now();

// Gathers changes: a page that sets text, state and icon in one turn causes a single rebuild,
// because the flag stays up until refresh_now runs.
void menus_changed() {
  if (menus().refresh_queued) return;
  menus().refresh_queued = true;
  post_to_main(refresh_now);
}

// ------------------------------------------------------------ actions

void about_dialog(GtkWindow* parent, const AppContext& context) {
  GtkWidget* dialog = gtk_about_dialog_new();
  const std::string& name = context.config.product_name.empty() ? context.package.name : context.config.product_name;
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), context.config.version.c_str());
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Nothing waits for the dialog; any response, closing included, destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// A window that was never realized has no GdkWindow and counts as not fullscreen.
bool is_fullscreen(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
}

// A window whose close is on its way is left alone: its widgets go next.
void run_predefined(Predefined which, const std::shared_ptr<WindowState>& win,
                    const std::shared_ptr<AppState>& app) {
  // Quit and About come before or around the window test because they need no window: the tray's
  // view has none, and both must work from there.
  if (which == Predefined::Quit) return App(app).exit(0);
  const bool usable = win && !win->gone && !win->closing && win->window;
  if (which == Predefined::About) return about_dialog(usable ? win->window : nullptr, app->context);
  if (!usable) return;
  // Through the window's own close, which queues one delete however often it is asked.
  if (which == Predefined::CloseWindow) {
    if (auto closed = Window(win).close(); !closed)
      std::fprintf(stderr, "close window: %s\n", closed.error().c_str());
    return;
  }
  // Editing goes through the web view, so it acts on whatever the page has focused or selected.
  auto edit = [win](const char* command) { webkit_web_view_execute_editing_command(win->webview, command); };
  switch (which) {
    case Predefined::Copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case Predefined::Cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case Predefined::Paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case Predefined::SelectAll: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case Predefined::Undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case Predefined::Redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case Predefined::Minimize: return gtk_window_iconify(win->window);
    case Predefined::Maximize:
      return gtk_window_is_maximized(win->window) ? gtk_window_unmaximize(win->window)
                                                   : gtk_window_maximize(win->window);
    case Predefined::Fullscreen:
      return is_fullscreen(win->window) ? gtk_window_unfullscreen(win->window) : gtk_window_fullscreen(win->window);
    case Predefined::Hide: return gtk_widget_hide(GTK_WIDGET(win->window));
    default: return;
  }
}

// Runs on "activate" of any item but separators and submenus. Predefined items act here and send
// nothing to the page; the others emit the menu event with the node's id.
void on_chosen(GtkWidget* widget, const std::weak_ptr<MenuNode>& weak_node, const View& view) {
  auto node = weak_node.lock();
  auto app = view.app.lock();
  if (!node || !app) return;
  if (node->type == MenuKind::Predefined)
    return run_predefined(node->predefined, view.window.lock(), app);
  if (node->type == MenuKind::Check) {
    // GTK has already flipped the item when this handler runs, so its new state is copied into the
    // model. The refresh then brings other views of the same node into line.
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    menus_changed();
  }
  if (auto sent = App(app).emit(kMenuEvent, node->id); !sent) std::fprintf(stderr, "menu event: %s\n", sent.error().c_str());
}

// ------------------------------------------------------------ rendering

void fill(GtkMenuShell* shell, const MenuNode& menu, const std::shared_ptr<View>& view);

// Builds one of three shapes: a check item, a plain item, or a box with picture and label. An icon
// item without an icon is drawn as a plain one.
GtkWidget* labelled_item(const MenuNode& node) {
  const std::string& text = node.text;
  if (node.type == MenuKind::Check) return gtk_check_menu_item_new_with_label(text.c_str());
  if (node.type != MenuKind::Icon || !node.icon) return gtk_menu_item_new_with_label(text.c_str());
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GRef<GdkPixbuf> full(to_pixbuf(node.icon->rgba));
  // The picture is drawn at 16 by 16 whatever its own size. If it cannot be converted, the item
  // keeps just its label.
  GRef<GdkPixbuf> small(full ? gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR) : nullptr);
  if (small) gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small.get()), FALSE, FALSE, 0);
  GtkWidget* label = gtk_accel_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // GTK links the label to the item by itself only for items it labels; for a label inside a box
  // this must be done by hand, or bound shortcuts would not show.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

// Finds the label in either shape that labelled_item makes: directly in the item, or inside the
// box beside the picture.
GtkAccelLabel* accel_label_of(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(child)) return GTK_ACCEL_LABEL(child);
  if (GTK_IS_BOX(child)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    GtkAccelLabel* found = nullptr;
    for (GList* l = children; l; l = l->next)
      if (GTK_IS_ACCEL_LABEL(l->data)) found = GTK_ACCEL_LABEL(l->data);
    // Frees the list alone; the widgets belong to the box, so `found` stays valid.
    g_list_free(children);
    return found;
  }
  return nullptr;
}

// Binds the shortcut or merely prints it. Binding needs an accelerator group, which only menu bars
// have, so Ctrl+S on the same item works from the bar but is just text in a popup or tray menu.
void show_accelerator(GtkWidget* item, const Accelerator& accelerator, bool bind, const View& view) {
  const guint key = gdk_keyval_from_name(accelerator.key.c_str());
  // A key name GDK does not know leaves the item without a shortcut, but still usable.
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  const auto mods = GdkModifierType((accelerator.ctrl ? GDK_CONTROL_MASK : 0) | (accelerator.shift ? GDK_SHIFT_MASK : 0) |
                                    (accelerator.alt ? GDK_MOD1_MASK : 0) | (accelerator.super ? GDK_SUPER_MASK : 0));
  if (bind && view.accel) {
    gtk_widget_add_accelerator(item, "activate", view.accel, key, mods, GTK_ACCEL_VISIBLE);
  } else if (GtkAccelLabel* label = accel_label_of(item)) {
    gtk_accel_label_set_accel(label, key, mods);
  }
}

// Turns one node into a widget, calling fill() for the level below a submenu. Later changes to the
// node do not reach this widget; a refresh builds a new one.
GtkWidget* render_item(const std::shared_ptr<MenuNode>& node, const std::shared_ptr<View>& view) {
  if (node->type == MenuKind::Predefined && node->predefined == Predefined::Separator)
    return gtk_separator_menu_item_new();
  GtkWidget* item = labelled_item(*node);
  gtk_widget_set_sensitive(item, node->enabled);
  if (node->type == MenuKind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  // Predefined shortcuts are shown, never bound: the web view keeps its own keys.
  if (node->accelerator) show_accelerator(item, *node->accelerator, node->type != MenuKind::Predefined, *view);
  // Returns before the handler is connected, so opening a submenu sends no menu event.
  if (node->type == MenuKind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    fill(GTK_MENU_SHELL(submenu), *node, view);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  // Connected after the state is set: setting a check item's state activates it.
  connect_owned(item, "activate", [weak_node = std::weak_ptr(node), weak_view = std::weak_ptr(view)](GtkWidget* w) {
    // The closure holds the view weakly: the view holds the shell, which holds this item, and a
    // strong pointer back would close the circle and leak all three.
    if (auto live = weak_view.lock()) on_chosen(w, weak_node, *live);
  });
  return item;
}

void fill(GtkMenuShell* shell, const MenuNode& menu, const std::shared_ptr<View>& view) {
  for (const auto& item : menu.items) gtk_menu_shell_append(shell, render_item(item, view));
}

// The list is GTK's own copy, so destroying the widgets while walking it does not disturb the
// walk.
void clear(GtkMenuShell* shell) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
}

// Rebuilds the contents but keeps the shell, so a pointer handed out by open_menu_view or stored
// in a Bar stays good across refreshes. New widgets start hidden, hence the show_all.
void render(const std::shared_ptr<View>& view) {
  clear(view->shell);
  if (auto root = view->root.lock()) fill(view->shell, *root, view);
  gtk_widget_show_all(GTK_WIDGET(view->shell));
}

std::shared_ptr<View> add_view(ViewKind kind, const std::shared_ptr<MenuNode>& root, GtkMenuShell* shell,
                               const std::shared_ptr<WindowState>& window, const std::shared_ptr<AppState>& app) {
  // Takes one reference that the view must give back. For a fresh popup or tray menu this claims
  // the floating reference; for a bar already packed into its box it adds one beside the box's
  // own.
  auto view = std::make_shared<View>(View{kind, root, GTK_MENU_SHELL(g_object_ref_sink(shell)), window, app, nullptr});
  menus().views.push_back(view);
  return view;
}

// Ends a view and gives back its reference. It erases from the shared list, so callers loop over a
// copy of that list, which also keeps the view alive during the call.
void drop_view(const std::shared_ptr<View>& view) {
  auto& all = menus().views;
  std::erase(all, view);
  if (view->kind == ViewKind::Popup) {
    // Popped down first, so that the pointer and keyboard grabs end before the widget is
    // destroyed. The view's reference keeps the shell valid until the unref below.
    gtk_menu_popdown(GTK_MENU(view->shell));
    gtk_widget_destroy(GTK_WIDGET(view->shell));
  }
  if (view->kind != ViewKind::Bar) clear(view->shell);
  g_object_unref(view->shell);
  view->shell = nullptr;
}

// ------------------------------------------------------------ menu bars

std::shared_ptr<MenuNode> shown_menu(const Bar& bar) {
  // The window's own menu wins. When that model dies, the weak pointer fails and the app menu
  // comes back with the next refresh.
  if (auto own = bar.own.lock()) return own;
  return menus().app_menu.lock();
}

// Releases what the entry held. The items are not cleared, since GTK is already taking down the
// window's widget tree. The pointer is just the map key here and is not followed.
void on_bar_window_destroyed(GtkWidget*, gpointer state) {
  auto& bars = menus().bars;
  auto it = bars.find(static_cast<const WindowState*>(state));
  if (it == bars.end()) return;
  if (it->second.view) std::erase(menus().views, it->second.view);
  if (it->second.view) g_object_unref(it->second.view->shell);
  g_object_unref(it->second.accel);
  bars.erase(it);
}

// Puts a bar above the web view, moving the web view into a box the first time.
Bar& bar_of(const std::shared_ptr<WindowState>& win, const std::shared_ptr<AppState>& app) {
  // The reference returned stays valid when other windows gain bars, because a std::map does not
  // move its elements.
  auto [it, made] = menus().bars.try_emplace(win.get());
  Bar& bar = it->second;
  if (!made) return bar;
  bar.window = win;
  bar.app = app;
  GtkWidget* webview = GTK_WIDGET(win->webview);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  bar.bar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(box), bar.bar, FALSE, FALSE, 0);
  GtkContainer* holder = GTK_CONTAINER(gtk_widget_get_parent(webview));
  // Removing the web view drops the reference its parent held. Without this extra one it could be
  // destroyed before it reaches the box.
  g_object_ref(webview);
  gtk_container_remove(holder, webview);
  gtk_box_pack_start(GTK_BOX(box), webview, TRUE, TRUE, 0);
  g_object_unref(webview);
  gtk_container_add(holder, box);
  gtk_widget_show(box);
  // The bar itself is not shown here: it stays hidden until render() has a menu to put in it.
  gtk_widget_show(webview);
  bar.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win->window, bar.accel);
  g_signal_connect(win->window, "destroy", G_CALLBACK(on_bar_window_destroyed), win.get());
  return bar;
}

// Shows the window's own menu, else the app menu, else no bar.
// A closing window keeps what it shows: its widgets go on the next turn.
void apply_bar(const std::shared_ptr<WindowState>& win, const std::shared_ptr<AppState>& app) {
  if (win->gone || win->closing || !win->window) return;
  auto found = menus().bars.find(win.get());
  Bar* bar = found == menus().bars.end() ? nullptr : &found->second;
  // A window without a Bar can have no menu of its own, since setting one creates the Bar first;
  // that leaves the app menu.
  auto menu = bar ? shown_menu(*bar) : menus().app_menu.lock();
  // With neither menu nor bar there is nothing to change, and the web view stays where it was.
  if (!menu && !bar) return;
  if (!bar) bar = &bar_of(win, app);
  // The same menu as before is redrawn in place. The rest of the function is for a bar that
  // changes from one menu to another, or to none.
  if (menu && bar->view && bar->view->root.lock() == menu) return render(bar->view);
  if (bar->view) {
    std::erase(menus().views, bar->view);
    // Just the items are destroyed; the bar widget stays in its box and is filled again below, or
    // hidden.
    clear(bar->view->shell);
    g_object_unref(bar->view->shell);
    bar->view.reset();
  }
  // Shortcuts of the earlier menu go with it.
  gtk_window_remove_accel_group(win->window, bar->accel);
  g_object_unref(bar->accel);
  bar->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(win->window, bar->accel);
  if (!menu) return gtk_widget_hide(bar->bar);
  bar->view = add_view(ViewKind::Bar, menu, GTK_MENU_SHELL(bar->bar), win, app);
  // Must be set before render(): show_accelerator binds shortcuts only when the view has a group.
  bar->view->accel = bar->accel;
  render(bar->view);
}

// Copies the windows out under the lock, so callers can work on them, which may run GTK code,
// after the mutex is released.
std::vector<std::shared_ptr<WindowState>> live_windows(AppState& app) {
  std::vector<std::shared_ptr<WindowState>> out;
  std::lock_guard lock(app.windows_mutex);
  for (auto& [label, win] : app.windows)
    if (!win->gone) out.push_back(win);
  return out;
}

// Every window that shows a bar or should show the app menu.
void apply_all_bars() {
  // Collected first and applied afterwards, because apply_bar may add an entry to the map being
  // walked. The strong pointers keep windows and applications alive until the second loop is done.
  std::vector<std::pair<std::shared_ptr<WindowState>, std::shared_ptr<AppState>>> windows;
  for (auto& [state, bar] : menus().bars) {
    auto win = bar.window.lock();
    auto app = bar.app.lock();
    if (win && app) windows.emplace_back(win, app);
  }
  // Adds the owner's windows that have no bar yet. Those with one were taken above, so no window
  // is applied twice.
  if (auto app = menus().app_menu_owner.lock())
    for (auto& win : live_windows(*app))
      if (!menus().bars.contains(win.get())) windows.emplace_back(win, app);
  for (auto& [win, app] : windows) apply_bar(win, app);
}

// Windows made after the app menu was set get it when they are first shown.
gboolean on_widget_shown(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* shown = G_OBJECT(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(shown) || !menus().app_menu.lock()) return TRUE;
  auto app = menus().app_menu_owner.lock();
  if (!app) return TRUE;
  // The work is posted, so the web view is not moved into a new box while the window's "show" is
  // still being emitted.
  for (auto& win : live_windows(*app))
    if (G_OBJECT(win->window) == shown && !menus().bars.contains(win.get()))
      post_to_main([win, app] { apply_bar(win, app); });
  return TRUE;
}

void refresh_now() {
  // Lowered before the work, so a change made during the refresh queues another one instead of
  // being lost.
  menus().refresh_queued = false;
  // A copy, because drop_view erases from the list. A popup whose model has died is closed; a tray
  // view in that state stays and is drawn empty.
  auto views = menus().views;
  for (auto& view : views)
    if (view->kind == ViewKind::Popup && view->root.expired()) drop_view(view);
  apply_all_bars();
  // Copied again, since apply_all_bars may have replaced views. Bars are skipped below because
  // they have just been drawn.
  views = menus().views;
  for (auto& view : views)
    if (view->shell && view->kind != ViewKind::Bar) render(view);
}

// ------------------------------------------------------------ arguments

Result<ResourceTable*> table_of(const Invoke& call) { return caller_resources(call); }

Result<std::shared_ptr<MenuNode>> node_arg(const Invoke& call, std::string_view key = "rid") {
  auto id = res_args::id(call, key);
  auto table = id ? table_of(call) : std::unexpected(id.error());
  if (!table) return std::unexpected(table.error());
  return (*table)->get<MenuNode>(*id);
}

// All or nothing: one bad id fails the whole list before a single item is inserted.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(const Invoke& call) {
  auto ids = res_args::ids(call, "items");
  auto table = ids ? table_of(call) : std::unexpected(ids.error());
  if (!table) return std::unexpected(table.error());
  std::vector<std::shared_ptr<MenuNode>> items;
  for (ResourceId id : *ids) {
    auto item = (*table)->get<MenuNode>(id);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  return items;
}

// Tells a bad position (error) from a missing one (empty); menu_insert refuses the latter,
// menu_remove_at takes it as 0. The cap matters where size_t is 32 bits: 4294967296 becomes
// 4294967295 there, where a plain cast would give 0.
Result<std::optional<size_t>> opt_position(const Invoke& call) {
  auto position = args::opt_u64(call, "position");
  if (!position) return std::unexpected(position.error());
  if (!*position) return std::optional<size_t>{};
  return std::optional<size_t>(size_t(std::min<uint64_t>(**position, SIZE_MAX)));
}

std::string_view kind_word(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu: return "menu";
    case MenuKind::Submenu: return "submenu";
    case MenuKind::Normal: return "item";
    case MenuKind::Check: return "check";
    case MenuKind::Icon: return "icon";
    case MenuKind::Predefined: return "predefined";
  }
  return "item";
}

// `rid` is the table's number for the node, which later commands take; `id` is the menu's own
// name, used by menu_get and sent with the menu event.
Json describe(ResourceTable& table, const std::shared_ptr<MenuNode>& node) {
  return Json{{"rid", table.id_for(node)}, {"id", node->id}, {"kind", kind_word(node->type)}};
}

// Answers with the described node after a change that views must follow.
void changed(Invoke& call, Status status, Json value = nullptr) {
  // A change that failed queues no refresh; the page just gets the error.
  if (status) menus_changed();
  settle(call, status ? Result<Json>(std::move(value)) : std::unexpected(status.error()));
}

// ------------------------------------------------------------ building

struct NewItem {
  MenuKind kind = MenuKind::Normal;
  // Optional, so that make_node can tell "not given" from "given empty": a predefined item without
  // text takes its standard label, while one with "" keeps the empty text.
  std::optional<std::string> id, text, accelerator, predefined;
  std::optional<bool> enabled, checked;
  std::shared_ptr<Image> icon;
};

Result<NewItem> read_new_item(const Invoke& call) {
  NewItem item;
  auto kind = args::c_string(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto known = menu_kind(*kind);
  if (!known) return std::unexpected("unknown menu kind `" + *kind + "`");
  item.kind = *known;
  // Each key is paired with the field it fills, so one loop reads them all and stops at the first
  // that is not a string.
  for (auto [key, slot] : {std::pair{"id", &item.id}, {"text", &item.text}, {"accelerator", &item.accelerator},
                           {"predefined", &item.predefined}}) {
    auto value = args::opt_c_string(call, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  for (auto [key, slot] : {std::pair{"enabled", &item.enabled}, {"checked", &item.checked}}) {
    auto value = res_args::opt_bool(call, key);
    if (!value) return std::unexpected(value.error());
    *slot = *value;
  }
  auto icon = opt_image_arg(call, "icon");
  if (!icon) return std::unexpected(icon.error());
  item.icon = *icon;
  return item;
}

// Applies the defaults: a generated id, empty text, enabled, unchecked. Nothing is registered in a
// table yet, so a node that fails halfway simply disappears.
Result<std::shared_ptr<MenuNode>> make_node(const NewItem& asked) {
  auto node = std::make_shared<MenuNode>(asked.kind, asked.id.value_or(next_menu_id()));
  node->text = asked.text.value_or("");
  node->enabled = asked.enabled.value_or(true);
  node->checked = asked.checked.value_or(false);
  node->icon = asked.icon;
  if (asked.kind == MenuKind::Predefined) {
    auto info = predefined_item(asked.predefined.value_or(""));
    if (!info) return std::unexpected("unknown predefined menu item `" + asked.predefined.value_or("") + "`");
    node->predefined = info->which;
    if (!asked.text) node->text = std::string(info->text);
    // A shortcut in the predefined table that does not parse would throw here. One asked for by
    // the page is read afterwards, so it replaces this one, and its errors are returned.
    if (!info->accelerator.empty()) node->accelerator = parse_accelerator(info->accelerator).value();
  }
  if (asked.accelerator) {
    auto accelerator = parse_accelerator(*asked.accelerator);
    if (!accelerator) return std::unexpected(accelerator.error());
    node->accelerator = *accelerator;
  }
  return node;
}

void menu_new(Invoke& call) {
  auto asked = read_new_item(call);
  auto node = asked ? make_node(*asked) : std::unexpected(asked.error());
  const Json* body = std::get_if<Json>(&call.body);
  // "items" left out or null means an empty menu. The body is tested first because it may be raw
  // bytes instead of JSON.
  const bool has_items = body && body->is_object() && body->contains("items") && !body->at("items").is_null();
  auto items = node && has_items ? items_arg(call) : Result<std::vector<std::shared_ptr<MenuNode>>>{};
  if (node && has_items && !(*node)->holds_items()) items = std::unexpected("only a menu or a submenu holds items");
  auto table = items ? table_of(call) : std::unexpected(items.error());
  // When the node failed, the item steps were skipped and the table may well be fine, so the
  // node's error is looked at first.
  if (!node || !table) return call.resolver.reject(!node ? node.error() : table.error());
  // Inserted before describe(), so a refused item list leaves the page no id for a half-built
  // menu.
  if (!items->empty())
    if (auto ok = insert_items(**node, 0, *items); !ok) return call.resolver.reject(ok.error());
  call.resolver.resolve(describe(**table, *node));
}

// The names come from the code, not the page: an unknown one makes value() throw instead of giving
// an error.
std::shared_ptr<MenuNode> build_submenu(std::string text, std::initializer_list<std::string_view> predefined) {
  auto submenu = std::make_shared<MenuNode>(MenuKind::Submenu, next_menu_id());
  submenu->text = std::move(text);
  std::vector<std::shared_ptr<MenuNode>> items;
  for (std::string_view name : predefined) {
    NewItem asked;
    asked.kind = MenuKind::Predefined;
    asked.predefined = std::string(name);
    items.push_back(make_node(asked).value());
  }
  (void)insert_items(*submenu, 0, items);
  return submenu;
}

// Builds the menu and returns its id without showing it; the page still has to set it as the app
// or a window menu. Just the top menu is described here, the submenus when menu_items or menu_get
// reaches them.
void menu_create_default(Invoke& call) {
  auto table = table_of(call);
  if (!table) return call.resolver.reject(table.error());
  const AppContext& context = call.app->context;
  const std::string name = context.config.product_name.empty() ? context.package.name : context.config.product_name;
  auto menu = std::make_shared<MenuNode>(MenuKind::Menu, next_menu_id());
  const std::shared_ptr<MenuNode> submenus[] = {
      build_submenu(name.empty() ? "Application" : name, {"about", "separator", "hide", "separator", "quit"}),
      build_submenu("Edit", {"undo", "redo", "separator", "cut", "copy", "paste", "select_all"}),
      build_submenu("View", {"fullscreen"}),
      build_submenu("Window", {"minimize", "maximize", "separator", "close_window"}),
  };
  (void)insert_items(*menu, 0, submenus);
  call.resolver.resolve(describe(**table, menu));
}

// ------------------------------------------------------------ structure

void insert_at(Invoke& call, bool at_end, std::optional<size_t> position) {
  auto menu = node_arg(call);
  auto items = menu ? items_arg(call) : std::unexpected(menu.error());
  if (!items) return call.resolver.reject(items.error());
  // In a menu of three items, append inserts at 3 and prepend at 0. The items keep their given
  // order as one block.
  const size_t at = at_end ? (*menu)->items.size() : position.value_or(0);
  changed(call, insert_items(**menu, at, *items));
}

void menu_append(Invoke& call) { insert_at(call, true, std::nullopt); }
void menu_prepend(Invoke& call) { insert_at(call, false, 0); }

void menu_insert(Invoke& call) {
  auto position = opt_position(call);
  if (!position) return call.resolver.reject(position.error());
  if (!*position) return call.resolver.reject("command " + call.command + " missing required key position");
  insert_at(call, false, *position);
}

void menu_remove(Invoke& call) {
  auto menu = node_arg(call);
  auto item = menu ? node_arg(call, "item") : std::unexpected(menu.error());
  if (!item) return call.resolver.reject(item.error());
  changed(call, remove_item(**menu, item->get()));
}

void menu_remove_at(Invoke& call) {
  auto menu = node_arg(call);
  auto position = menu ? opt_position(call) : std::unexpected(menu.error());
  if (!position) return call.resolver.reject(position.error());
  auto removed = remove_item_at(**menu, position->value_or(0));
  if (!removed) return call.resolver.reject(removed.error());
  // The removed node is described so that the page can go on using it, for instance to insert it
  // elsewhere. The table is sure to be there, as node_arg has just used it for this call.
  changed(call, {}, describe(*table_of(call).value(), *removed));
}

void menu_remove_all(Invoke& call) {
  auto menu = node_arg(call);
  if (!menu) return call.resolver.reject(menu.error());
  changed(call, remove_all_items(**menu));
}

void menu_items(Invoke& call) {
  auto menu = node_arg(call);
  if (!menu) return call.resolver.reject(menu.error());
  if (!(*menu)->holds_items()) return call.resolver.reject("this " + std::string((*menu)->kind()) + " holds no items");
  ResourceTable& table = *table_of(call).value();
  Json list = Json::array();
  for (const auto& item : (*menu)->items) list.push_back(describe(table, item));
  call.resolver.resolve(std::move(list));
}

void menu_get(Invoke& call) {
  auto menu = node_arg(call);
  auto id = menu ? args::c_string(call, "id") : std::unexpected(menu.error());
  if (!id) return call.resolver.reject(id.error());
  auto found = find_item(**menu, *id);
  // An id that is not found is no error: the page gets null.
  call.resolver.resolve(found ? describe(*table_of(call).value(), found) : Json(nullptr));
}

// ------------------------------------------------------------ showing

void menu_popup(Invoke& call) {
  // The arguments are read one after another and the first error is kept. Nothing is created until
  // they are all good and the window is on screen, so a refusal leaves no view behind.
  auto menu = node_arg(call);
  auto window = menu ? target_window(call, "window") : std::unexpected(menu.error());
  auto x = window ? args::opt_number(call, "x") : std::unexpected(window.error());
  auto y = x ? args::opt_number(call, "y") : std::unexpected(x.error());
  if (!y) return call.resolver.reject(y.error());
  if (!(*menu)->holds_items()) return call.resolver.reject("only a menu or a submenu pops up");
  const auto& win = *window;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(win->window));
  if (!native || !gtk_widget_get_mapped(GTK_WIDGET(win->window)))
    return call.resolver.reject("the window is not shown");
  GdkRectangle at{0, 0, 1, 1};
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(native)));
  // Both coordinates are needed; with just one of them, the menu opens at the pointer.
  if (*x && *y) {
    // Whatever a page sends, the spot stays a number GTK can take.
    at.x = int(std::clamp(**x, -1e6, 1e6));
    at.y = int(std::clamp(**y, -1e6, 1e6));
  } else {
    gdk_window_get_device_position(native, pointer, &at.x, &at.y, nullptr);
  }
  // A page's call is no input event, but GTK grabs the pointer and keyboard
  // for a popup with the device and time of one: hand it a press at that spot.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(native));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = at.x;
  trigger->button.y = at.y;
  trigger->button.button = 3;
  gdk_event_set_device(trigger, pointer);
  GtkWidget* popup = gtk_menu_new();
  auto view = add_view(ViewKind::Popup, *menu, GTK_MENU_SHELL(popup), win, call.app);
  // Filled before it pops up, so GTK can size and place the menu from its real items.
  render(view);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(win->window), nullptr);
  // The chosen item's "activate" comes after "deactivate": the view goes on the next idle.
  connect_owned(popup, "deactivate", [weak = std::weak_ptr(view)](GtkWidget*) {
    post_to_main([weak] {
      // The view may already be gone when this runs, for example because refresh_now dropped it
      // after its model died; the shell test keeps it from being dropped twice.
      if (auto view = weak.lock(); view && view->shell) drop_view(view);
    });
  });
  gtk_menu_popup_at_rect(GTK_MENU(popup), native, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  call.resolver.resolve(nullptr);
}

void menu_set_as_app_menu(Invoke& call) {
  auto menu = node_arg(call);
  if (!menu) return call.resolver.reject(menu.error());
  if ((*menu)->type != MenuKind::Menu) return call.resolver.reject("only a menu can be the app menu");
  menus().app_menu = *menu;
  menus().app_menu_owner = call.app;
  // The hook serves the whole process and must be added once; a second one would apply bars twice
  // for each window shown.
  if (!menus().show_hook) {
    menus().show_hook = true;
    g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_widget_shown, nullptr, nullptr);
  }
  // Done at once instead of through menus_changed(), so the bars are in place when the page gets
  // its answer.
  apply_all_bars();
  call.resolver.resolve(nullptr);
}

void menu_set_as_window_menu(Invoke& call) {
  auto menu = node_arg(call);
  auto window = menu ? target_window(call, "window") : std::unexpected(menu.error());
  if (!window) return call.resolver.reject(window.error());
  if ((*menu)->type != MenuKind::Menu) return call.resolver.reject("only a menu can be a window's menu");
  // Makes the Bar if the window has none, which moves the web view into a box, then records the
  // menu. apply_bar reads `own` and so must come after.
  bar_of(*window, call.app).own = *menu;
  apply_bar(*window, call.app);
  call.resolver.resolve(nullptr);
}

// Takes the menu off every window and closes its id.
void menu_destroy(Invoke& call) {
  auto id = res_args::id(call);
  auto menu = id ? node_arg(call) : std::unexpected(id.error());
  if (!menu) return call.resolver.reject(menu.error());
  // Weak pointers would hold as long as some parent menu or other table still has the node, so the
  // places that show it are cleared by hand.
  if (menus().app_menu.lock() == *menu) menus().app_menu.reset();
  for (auto& [state, bar] : menus().bars)
    if (bar.own.lock() == *menu) bar.own.reset();
  (void)table_of(call).value()->close(*id);
  // The refresh comes from here, as menus_changed is registered for this call. It is queued, not
  // run, so by then the local `menu` has let go of the node too.
  resources_released();
  call.resolver.resolve(nullptr);
}

// ------------------------------------------------------------ item state

Result<std::shared_ptr<MenuNode>> item_arg(const Invoke& call) {
  // A submenu passes, since its label is shown in the parent; only a top-level menu is refused.
  auto node = node_arg(call);
  if (node && (*node)->type == MenuKind::Menu) return std::unexpected("a menu has no text, state or icon of its own");
  return node;
}

void menu_text(Invoke& call) {
  auto item = item_arg(call);
  settle(call, item ? Result<Json>((*item)->text) : std::unexpected(item.error()));
}

void menu_set_text(Invoke& call) {
  auto item = item_arg(call);
  auto text = item ? args::c_string(call, "text") : std::unexpected(item.error());
  if (!text) return call.resolver.reject(text.error());
  (*item)->text = std::move(*text);
  changed(call, {});
}

void menu_is_enabled(Invoke& call) {
  auto item = item_arg(call);
  settle(call, item ? Result<Json>((*item)->enabled) : std::unexpected(item.error()));
}

void menu_set_enabled(Invoke& call) {
  auto item = item_arg(call);
  auto enabled = item ? res_args::boolean(call, "enabled") : std::unexpected(item.error());
  if (!enabled) return call.resolver.reject(enabled.error());
  (*item)->enabled = *enabled;
  changed(call, {});
}

void menu_set_accelerator(Invoke& call) {
  auto item = item_arg(call);
  auto text = item ? args::opt_c_string(call, "accelerator") : std::unexpected(item.error());
  if (!text) return call.resolver.reject(text.error());
  // Null or a missing key takes the shortcut away. One that does not parse is refused before the
  // node is touched, so the old shortcut stays.
  if (!*text) {
    (*item)->accelerator.reset();
    return changed(call, {});
  }
  auto accelerator = parse_accelerator(**text);
  if (!accelerator) return call.resolver.reject(accelerator.error());
  (*item)->accelerator = *accelerator;
  changed(call, {});
}

Result<std::shared_ptr<MenuNode>> check_item_arg(const Invoke& call) {
  auto item = node_arg(call);
  if (item && (*item)->type != MenuKind::Check) return std::unexpected("only a check menu item is checked");
  return item;
}

void menu_is_checked(Invoke& call) {
  auto item = check_item_arg(call);
  settle(call, item ? Result<Json>((*item)->checked) : std::unexpected(item.error()));
}

// Sends no menu event: the refresh builds a new item and sets its state before the handler is
// connected.
void menu_set_checked(Invoke& call) {
  auto item = check_item_arg(call);
  auto checked = item ? res_args::boolean(call, "checked") : std::unexpected(item.error());
  if (!checked) return call.resolver.reject(checked.error());
  (*item)->checked = *checked;
  changed(call, {});
}

void menu_set_icon(Invoke& call) {
  auto item = node_arg(call);
  if (item && (*item)->type != MenuKind::Icon) return call.resolver.reject("only an icon menu item has an icon");
  auto icon = item ? opt_image_arg(call, "icon") : std::unexpected(item.error());
  if (!icon) return call.resolver.reject(icon.error());
  (*item)->icon = *icon;
  changed(call, {});
}

constexpr Builtin kMenuCommands[] = {
    {"new", menu_new},
    {"append", menu_append},
    {"prepend", menu_prepend},
    {"insert", menu_insert},
    {"remove", menu_remove},
    {"remove_at", menu_remove_at},
    {"remove_all", menu_remove_all},
    {"items", menu_items},
    {"get", menu_get},
    {"popup", menu_popup},
    {"create_default", menu_create_default},
    {"set_as_app_menu", menu_set_as_app_menu},
    {"set_as_window_menu", menu_set_as_window_menu},
    {"text", menu_text},
    {"set_text", menu_set_text},
    {"is_enabled", menu_is_enabled},
    {"set_enabled", menu_set_enabled},
    {"set_accelerator", menu_set_accelerator},
    {"is_checked", menu_is_checked},
    {"set_checked", menu_set_checked},
    {"set_icon", menu_set_icon},
    {"destroy", menu_destroy},
};

}  // namespace

// The view holds the menu's reference, so the caller must not unref the pointer but hand it to
// close_menu_view. There is no window, so predefined items that need one do nothing.
GtkMenu* open_menu_view(const std::shared_ptr<MenuNode>& root, const std::shared_ptr<AppState>& app) {
  GtkWidget* menu = gtk_menu_new();
  auto view = add_view(ViewKind::Tray, root, GTK_MENU_SHELL(menu), nullptr, app);
  render(view);
  return GTK_MENU(menu);
}

// Loops over a copy because drop_view changes the list. A menu without a view is ignored.
void close_menu_view(GtkMenu* menu) {
  auto views = menus().views;
  for (auto& view : views)
    if (view->shell == GTK_MENU_SHELL(menu)) drop_view(view);
}

// A missing menu is a null pointer, not an error, so the caller has to test for both.
Result<std::shared_ptr<MenuNode>> opt_menu_arg(const Invoke& call, std::string_view key) {
  auto id = res_args::opt_id(call, key);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::shared_ptr<MenuNode>();
  auto table = caller_resources(call);
  auto node = table ? (*table)->get<MenuNode>(**id) : std::unexpected(table.error());
  if (node && !(*node)->holds_items()) return std::unexpected("a tray shows a menu or a submenu, not a single item");
  return node;
}

void register_menu_commands(Builtins& builtins) {
  // Models also die when a resource table lets go of them, with no menu command involved; this
  // queues the refresh that clears their views.
  after_resources_released(menus_changed);
  builtins.add("menu", kMenuCommands);
}

}  // namespace fw::detail
