#pragma once
// Menus as pages build them, apart from the GTK widgets that show them: a
// menu holds items; a submenu is an item that holds items; the others are
// plain, check, icon and predefined items (the separator among them). The
// same item may stand in several menus; no submenu may hold itself.
// Main thread only, like the resource tables that hold them.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resource_table.hpp"

namespace fw::detail {

struct Image;  // images.hpp

enum class MenuKind { Menu, Submenu, Normal, Check, Icon, Predefined };

enum class Predefined {
  Separator, Copy, Cut, Paste, SelectAll, Undo, Redo,
  Minimize, Maximize, Fullscreen, Hide, CloseWindow, Quit, About,
};

struct PredefinedInfo {
  std::string_view name;  // as pages name it ("select_all")
  Predefined which;
  std::string_view text;  // shown when the page gives none
  std::string_view accelerator;
};
std::optional<PredefinedInfo> predefined_item(std::string_view name);
std::optional<MenuKind> menu_kind(std::string_view name);  // "menu", "submenu", "item", "check", "icon", "predefined"

// A key with its modifiers, as in "CmdOrCtrl+Shift+Q"; key is a GDK key name.
struct Accelerator {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};
Result<Accelerator> parse_accelerator(std::string_view text);

// Menus nest at most this deep, so that walking them never runs deep.
constexpr size_t kMaxMenuDepth = 16;

struct MenuNode : Resource {
  static constexpr std::string_view kKind = "menu or menu item";
  MenuNode(MenuKind k, std::string item_id) : type(k), id(std::move(item_id)) {}
  MenuNode(const MenuNode&) = delete;
  ~MenuNode() override;
  std::string_view kind() const override;

  bool holds_items() const { return type == MenuKind::Menu || type == MenuKind::Submenu; }
  // Whether other is this node or stands anywhere below it.
  bool reaches(const MenuNode* other) const;

  const MenuKind type;
  const std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;                    // check items
  std::optional<Accelerator> accelerator;
  std::shared_ptr<const Image> icon;       // icon items
  Predefined predefined = Predefined::Separator;
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus
  // The menus that hold this one, once for each time; kept by the functions below.
  std::vector<const MenuNode*> holders;
};

// An id for an item that the page gave none: unique in the process.
std::string next_menu_id();

Status insert_items(MenuNode& into, size_t position, std::span<const std::shared_ptr<MenuNode>> items);
Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& from, size_t position);
Status remove_item(MenuNode& from, const MenuNode* item);
Status remove_all_items(MenuNode& from);
// The first item with id, depth first below from.
std::shared_ptr<MenuNode> find_item(const MenuNode& from, std::string_view id);

}  // namespace fw::detail
