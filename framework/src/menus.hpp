#pragma once
// What the tray takes from the menus: a live GTK view of a menu, and the
// menu a call names. Main thread only.
#include "images.hpp"
#include "menu_model.hpp"

typedef struct _GtkMenu GtkMenu;

namespace fw::detail {

// The event pages get when an item is chosen; the payload is the item's id.
inline constexpr std::string_view kMenuEvent = "fw:menu";

// A GTK menu showing root, kept up to date while root lives; close_menu_view
// releases it.
GtkMenu* open_menu_view(const std::shared_ptr<MenuNode>& root, const std::shared_ptr<AppState>& app);
void close_menu_view(GtkMenu* menu);

// The menu (not an item) under key in the caller's table; nothing when null or absent.
Result<std::shared_ptr<MenuNode>> opt_menu_arg(const Invoke& call, std::string_view key);

}  // namespace fw::detail
