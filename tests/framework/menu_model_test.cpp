// The menu model: accelerators, predefined items and the rules that keep a
// menu tree finite and shallow.
#include <gtest/gtest.h>

#include "menu_model.hpp"

namespace fw::detail {
namespace {

// Modifiers come first and exactly one key comes last. Spaces around the parts are dropped,
// letters become lower case, and some keys get another name, such as Enter to Return and = to
// equal. "Ctrl++" is refused because + only separates parts, and the function keys end at F24.
TEST(Accelerator, ParsesWhatPagesWrite) {
  struct Row {
    const char* text;
    std::optional<Accelerator> expected;  // nothing: refused
  } rows[] = {
      {"Ctrl+Q", Accelerator{.ctrl = true, .key = "q"}},
      {"CmdOrCtrl+Shift+s", Accelerator{.ctrl = true, .shift = true, .key = "s"}},
      {" alt + F4 ", Accelerator{.alt = true, .key = "F4"}},
      {"Super+Enter", Accelerator{.super = true, .key = "Return"}},
      {"F24", Accelerator{.key = "F24"}},
      {"Ctrl+=", Accelerator{.ctrl = true, .key = "equal"}},
      {"Ctrl+PageDown", Accelerator{.ctrl = true, .key = "Page_Down"}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Q+Ctrl", std::nullopt},
      {"Ctrl+Q+W", std::nullopt},
      {"Hyper+Q", std::nullopt},
      {"F0", std::nullopt},
      {"F25", std::nullopt},
      {"Ctrl+é", std::nullopt},
  };
  for (const Row& row : rows) {
    auto got = parse_accelerator(row.text);
    if (row.expected) {
      // The streamed text is evaluated only when the check fails, so error() is read only if there
      // is an error. The same holds for got->key in the other branch.
      ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error();
      EXPECT_EQ(*got, *row.expected) << row.text;
    } else {
      EXPECT_FALSE(got.has_value()) << row.text << " was taken as " << got->key;
    }
  }
}

TEST(PredefinedItems, EveryNameHasItsDefaultsAndTheirShortcutsParse) {
  for (const char* name : {"separator", "copy", "cut", "paste", "select_all", "undo", "redo", "minimize", "maximize",
                           "fullscreen", "hide", "close_window", "quit", "about"}) {
    auto info = predefined_item(name);
    ASSERT_TRUE(info.has_value()) << name;
    EXPECT_EQ(info->name, name);
    // Both sides must agree, so the separator has to be without text and every other item has to
    // have one.
    EXPECT_EQ(info->text.empty(), std::string_view(name) == "separator") << name;
    if (!info->accelerator.empty()) {
      // The default shortcuts go through the same parser as the ones pages write, so a default
      // that it would refuse shows up here.
      EXPECT_TRUE(parse_accelerator(info->accelerator).has_value()) << name;
    }
  }
  EXPECT_FALSE(predefined_item("Copy").has_value()) << "names are matched exactly";
  EXPECT_FALSE(predefined_item("services").has_value());
}

// An empty id takes a fresh one from next_menu_id(), for tests that don't look at ids.
std::shared_ptr<MenuNode> node(MenuKind kind, std::string id = "") {
  return std::make_shared<MenuNode>(kind, id.empty() ? next_menu_id() : id);
}

std::vector<std::string> ids(const MenuNode& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) out.push_back(item->id);
  return out;
}

TEST(MenuTree, InsertsAtPositionsAndRemovesByPositionOrItem) {
  auto menu = node(MenuKind::Menu);
  auto a = node(MenuKind::Normal, "a"), b = node(MenuKind::Check, "b"), c = node(MenuKind::Normal, "c");
  // Items are inserted as a group and keep their order: a and c go in together, then b at position
  // 1 lands between them.
  const std::shared_ptr<MenuNode> first[] = {a, c};
  ASSERT_TRUE(insert_items(*menu, 0, first).has_value());
  const std::shared_ptr<MenuNode> middle[] = {b};
  ASSERT_TRUE(insert_items(*menu, 1, middle).has_value());
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"a", "b", "c"}));
  // Positions count from 0. With three items, 4 is refused for inserting and 3 for removing, and a
  // refused call leaves the menu as it was.
  EXPECT_EQ(insert_items(*menu, 4, middle).error(), "position 4 is past the end of a menu of 3 items");
  EXPECT_EQ(remove_item_at(*menu, 3).error(), "no item at position 3 in a menu of 3 items");
  // Removing by position hands back the item itself, the same object and not a copy.
  EXPECT_EQ(remove_item_at(*menu, 0).value(), a);
  ASSERT_TRUE(remove_item(*menu, c.get()).has_value());
  EXPECT_EQ(remove_item(*menu, c.get()).error(), "the item is not in this menu");
  EXPECT_EQ(ids(*menu), std::vector<std::string>{"b"});
  EXPECT_EQ(insert_items(*a, 0, middle).error(), "this menu item holds no items");
  ASSERT_TRUE(remove_all_items(*menu).has_value());
  EXPECT_TRUE(menu->items.empty());
  // Parent and child know each other, through items and holders, so removal must undo both sides.
  EXPECT_TRUE(b->holders.empty());
}

// A submenu that contained itself, directly or through another, would make a walk down the tree
// endless. Here outer holds inner, so putting outer into inner would close the loop.
TEST(MenuTree, RefusesCyclesAndMenusInsideMenus) {
  auto menu = node(MenuKind::Menu), other = node(MenuKind::Menu);
  auto outer = node(MenuKind::Submenu), inner = node(MenuKind::Submenu);
  const std::shared_ptr<MenuNode> inner_only[] = {inner}, outer_only[] = {outer}, self[] = {outer},
                                  menu_only[] = {other};
  ASSERT_TRUE(insert_items(*outer, 0, inner_only).has_value());
  EXPECT_EQ(insert_items(*inner, 0, outer_only).error(), "a submenu cannot hold itself");
  EXPECT_EQ(insert_items(*outer, 0, self).error(), "a submenu cannot hold itself");
  EXPECT_EQ(insert_items(*menu, 0, menu_only).error(), "a menu cannot stand inside another menu: use a submenu");
  // The same item may stand in two menus.
  ASSERT_TRUE(insert_items(*menu, 0, inner_only).has_value());
  // The two holders are outer and menu: inserting an item elsewhere does not take it out of the
  // place it already has.
  EXPECT_EQ(inner->holders.size(), 2u);
}

TEST(MenuTree, NestingIsBoundedHoweverTheTreeIsBuilt) {
  // Top down: each step adds one level below the deepest submenu.
  auto top = node(MenuKind::Menu);
  auto deepest = top;
  // The top menu counts as the first level, so a limit of 16 leaves room for 15 submenus below it.
  size_t levels = 1;
  for (;;) {
    auto next = node(MenuKind::Submenu);
    const std::shared_ptr<MenuNode> one[] = {next};
    // The refusal ends the loop, and deepest then stays at the last level that was accepted. The
    // assertion below stops the test if no refusal comes.
    if (!insert_items(*deepest, 0, one)) break;
    deepest = next;
    ++levels;
    ASSERT_LE(levels, kMaxMenuDepth + 1) << "top-down nesting went past the bound";
  }
  EXPECT_EQ(levels, kMaxMenuDepth);
  // Bottom up: a chain made first cannot be hung below a deep menu either.
  auto chain = node(MenuKind::Submenu);
  // chain and the three submenus below it make a piece 4 levels high.
  auto tail = chain;
  for (int i = 0; i < 3; ++i) {
    auto next = node(MenuKind::Submenu);
    const std::shared_ptr<MenuNode> one[] = {next};
    ASSERT_TRUE(insert_items(*tail, 0, one).has_value());
    tail = next;
  }
  const std::shared_ptr<MenuNode> whole[] = {chain};
  // deepest is on level 16, so two holders up is level 14. One submenu would fit there, but 14 + 4
  // = 18 does not, so insertion must count the whole height of what is added. Holders are stored
  // as pointers to const, hence the cast.
  auto* two_up = const_cast<MenuNode*>(deepest->holders.front()->holders.front());
  EXPECT_EQ(insert_items(*two_up, 0, whole).error(),
            "menus nest at most 16 levels deep");
  // An item that leaves its menu no longer counts that menu above it.
  auto leaf = node(MenuKind::Submenu);
  const std::shared_ptr<MenuNode> leaf_only[] = {leaf};
  ASSERT_FALSE(insert_items(*deepest, 0, leaf_only).has_value());
  auto* above = const_cast<MenuNode*>(deepest->holders.front());
  // Once out of its menu, deepest is the top of its own tree, and leaf lands on level 2 where it
  // would have been on 17. The shared pointer held here keeps deepest alive after the removal.
  ASSERT_TRUE(remove_item(*above, deepest.get()).has_value());
  EXPECT_TRUE(insert_items(*deepest, 0, leaf_only).has_value());
}

// Holders are plain pointers that keep nothing alive. A menu that goes away must therefore take
// itself out of its items, or an item that outlives it would point at freed memory.
TEST(MenuTree, ReleasedMenusLeaveNoHolderBehind) {
  auto item = node(MenuKind::Normal);
  {
    // This is the only owner of the menu, so leaving the block destroys it while item lives on.
    auto menu = node(MenuKind::Menu);
    const std::shared_ptr<MenuNode> one[] = {item};
    ASSERT_TRUE(insert_items(*menu, 0, one).has_value());
    ASSERT_EQ(item->holders.size(), 1u);
  }
  EXPECT_TRUE(item->holders.empty());
}

// Ids may repeat, and the first match wins. The submenu stands before twin and its contents are
// searched before the next sibling, so "open" finds the item inside it. The checks compare
// pointers, since the ids of the two are equal.
TEST(MenuTree, FindsItemsByIdDepthFirst) {
  auto menu = node(MenuKind::Menu), sub = node(MenuKind::Submenu, "file");
  auto open = node(MenuKind::Normal, "open"), twin = node(MenuKind::Normal, "open");
  const std::shared_ptr<MenuNode> in_sub[] = {open}, in_menu[] = {sub, twin};
  ASSERT_TRUE(insert_items(*sub, 0, in_sub).has_value());
  ASSERT_TRUE(insert_items(*menu, 0, in_menu).has_value());
  EXPECT_EQ(find_item(*menu, "open"), open);
  EXPECT_EQ(find_item(*menu, "file"), sub);
  EXPECT_EQ(find_item(*menu, "none"), nullptr);
  EXPECT_NE(next_menu_id(), next_menu_id());
}

}  // namespace
}  // namespace fw::detail
