/*
 * Keeps a graph of menu items in which each link is recorded twice: a menu's items own the
 * children through shared pointers, and a child's holders point back, raw, once for each
 * occurrence. Insertion and removal have to change both sides, and a destroyed menu takes itself
 * out of its children's lists. Insertion walks down to find loops and up to measure depth before
 * it links anything. The rest turns the words pages write into kinds, predefined entries and
 * accelerators by fixed word lists.
 */
#include "menu_model.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

namespace fw::detail {
namespace {

// An empty accelerator here means none. parse_accelerator refuses empty text, so test for it
// before parsing.
constexpr PredefinedInfo kPredefined[] = {
    {"separator", Predefined::Separator, "", ""},
    {"copy", Predefined::Copy, "Copy", "Ctrl+C"},
    {"cut", Predefined::Cut, "Cut", "Ctrl+X"},
    {"paste", Predefined::Paste, "Paste", "Ctrl+V"},
    {"select_all", Predefined::SelectAll, "Select All", "Ctrl+A"},
    {"undo", Predefined::Undo, "Undo", "Ctrl+Z"},
    {"redo", Predefined::Redo, "Redo", "Ctrl+Shift+Z"},
    {"minimize", Predefined::Minimize, "Minimize", ""},
    {"maximize", Predefined::Maximize, "Maximize", ""},
    {"fullscreen", Predefined::Fullscreen, "Toggle Full Screen", "F11"},
    {"hide", Predefined::Hide, "Hide", ""},
    {"close_window", Predefined::CloseWindow, "Close Window", "Ctrl+W"},
    {"quit", Predefined::Quit, "Quit", "Ctrl+Q"},
    {"about", Predefined::About, "About", ""},
};

constexpr std::pair<std::string_view, MenuKind> kKinds[] = {
    {"menu", MenuKind::Menu},   {"submenu", MenuKind::Submenu}, {"item", MenuKind::Normal},
    {"check", MenuKind::Check}, {"icon", MenuKind::Icon},       {"predefined", MenuKind::Predefined},
};

// Key names pages write, lower case, and the GDK names they stand for.
constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"enter", "Return"},     {"return", "Return"},     {"escape", "Escape"}, {"esc", "Escape"},
    {"space", "space"},      {"tab", "Tab"},           {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},    {"home", "Home"},         {"end", "End"},       {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},           {"down", "Down"},     {"left", "Left"},
    {"right", "Right"},      {"plus", "plus"},         {"minus", "minus"},   {"comma", "comma"},
    {"period", "period"},    {"slash", "slash"},       {"=", "equal"},       {"-", "minus"},
    {",", "comma"},          {".", "period"},          {"/", "slash"},       {";", "semicolon"},
    {"'", "apostrophe"},     {"[", "bracketleft"},     {"]", "bracketright"}, {"\\", "backslash"},
    {"`", "grave"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // Without the cast, a byte from 0x80 up could reach tolower as a negative value, which is
  // undefined behaviour.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A modifier word sets its flag; false when the word is no modifier.
bool apply_modifier(const std::string& word, Accelerator& out) {
  // Each return assigns the flag and yields true in one step; these are not comparisons.
  // "cmdorctrl" sets ctrl, while plain "cmd" sets super.
  if (word == "ctrl" || word == "control" || word == "cmdorctrl" || word == "commandorcontrol") return out.ctrl = true;
  if (word == "shift") return out.shift = true;
  if (word == "alt" || word == "option") return out.alt = true;
  if (word == "super" || word == "meta" || word == "cmd" || word == "command") return out.super = true;
  return false;
}

// Expects word in lower case already. A single letter or digit stands for itself, so "f" alone is
// the letter; "f1" to "f24" become "F1" to "F24"; everything else is looked up in kKeys.
std::optional<std::string> key_name(const std::string& word) {
  if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) return word;
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f') {
    const std::string digits = word.substr(1);
    // The length test above leaves one or two characters, so stoi gets a small number and cannot
    // throw. A leading zero is refused: "f05" falls through to kKeys and ends as unknown.
    if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) && digits[0] != '0') {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return "F" + digits;
    }
  }
  for (auto [name, gdk] : kKeys)
    if (word == name) return std::string(gdk);
  return std::nullopt;
}

// Levels above node, up to its outermost menu.
size_t depth_above(const MenuNode& node) {
  // Takes the longest chain, since a node may stand in several menus; a node that nothing holds
  // gives 0. The recursion ends only because insertion lets no loop form.
  size_t deepest = 0;
  for (const MenuNode* holder : node.holders) deepest = std::max(deepest, 1 + depth_above(*holder));
  return deepest;
}

// Counts the node itself: a plain item has height 1, a submenu of plain items height 2.
size_t height(const MenuNode& node) {
  size_t tallest = 0;
  for (const auto& item : node.items) tallest = std::max(tallest, height(*item));
  return 1 + tallest;
}

Status check_insertable(const MenuNode& into, const MenuNode& item) {
  if (item.type == MenuKind::Menu) return std::unexpected("a menu cannot stand inside another menu: use a submenu");
  // Linking an item that already has into below it, or is into, would close a loop on which
  // height, depth_above and find_item would never end.
  if (item.reaches(&into)) return std::unexpected("a submenu cannot hold itself");
  // Adds the levels above into, into itself and the item's own levels. With the limit of 16, a
  // plain item fits into a submenu with 14 levels above it (14 + 1 + 1 = 16), but not into one
  // with 15.
  if (depth_above(into) + 1 + height(item) > kMaxMenuDepth)
    return std::unexpected("menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
  return {};
}

std::string holds_none(const MenuNode& node) { return "this " + std::string(node.kind()) + " holds no items"; }

// Removes one entry, not every match: a menu that holds the item twice is listed twice, and each
// removal undoes one link.
void forget_holder(MenuNode& item, const MenuNode* holder) {
  auto it = std::ranges::find(item.holders, holder);
  if (it != item.holders.end()) item.holders.erase(it);
}

}  // namespace

std::optional<PredefinedInfo> predefined_item(std::string_view name) {
  for (const PredefinedInfo& info : kPredefined)
    if (info.name == name) return info;
  return std::nullopt;
}

std::optional<MenuKind> menu_kind(std::string_view name) {
  for (auto [word, kind] : kKinds)
    if (word == name) return kind;
  return std::nullopt;
}

// Splits at the plus signs, then trims and lower-cases each part: "CmdOrCtrl+Shift+Q" gives ctrl,
// shift and the key "q". Modifiers may come in any order and may repeat, but exactly one key must
// end the text.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const std::string word = lower(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    // Catches empty text, "Ctrl+" and "Ctrl++" alike; the plus key has to be written as the word
    // "plus".
    if (word.empty()) return std::unexpected("invalid accelerator `" + std::string(text) + "`: an empty part");
    // Tested before apply_modifier, so that a modifier after the key is refused just like a second
    // key.
    if (have_key) return std::unexpected("invalid accelerator `" + std::string(text) + "`: the key must come last");
    if (!apply_modifier(word, out)) {
      auto key = key_name(word);
      if (!key) return std::unexpected("invalid accelerator `" + std::string(text) + "`: unknown key `" + word + "`");
      out.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::unexpected("invalid accelerator `" + std::string(text) + "`: no key");
  return out;
}

// Children can outlive this menu through other shared pointers; their holders would then keep a
// dangling pointer for depth_above to follow. An item held twice is visited twice and loses both
// entries.
MenuNode::~MenuNode() {
  for (auto& item : items) forget_holder(*item, this);
}

std::string_view MenuNode::kind() const {
  switch (type) {
    case MenuKind::Menu: return "menu";
    case MenuKind::Submenu: return "submenu";
    case MenuKind::Normal: return "menu item";
    case MenuKind::Check: return "check menu item";
    case MenuKind::Icon: return "icon menu item";
    case MenuKind::Predefined: return "predefined menu item";
  }
  return "menu item";
}

bool MenuNode::reaches(const MenuNode* other) const {
  if (this == other) return true;
  return std::ranges::any_of(items, [other](const auto& item) { return item->reaches(other); });
}

std::string next_menu_id() {
  static std::atomic<uint64_t> next{1};
  // The increment is atomic, so callers on different threads get different numbers.
  return "fw-menu-item-" + std::to_string(next++);
}

// A refusal leaves the menu untouched, because every item is checked before the first is linked. A
// position equal to the size appends. The pointers must not be null.
Status insert_items(MenuNode& into, size_t position, std::span<const std::shared_ptr<MenuNode>> items) {
  if (!into.holds_items()) return std::unexpected(holds_none(into));
  if (position > into.items.size())
    return std::unexpected("position " + std::to_string(position) + " is past the end of a menu of " +
                           std::to_string(into.items.size()) + " items");
  // Checking the whole batch against the unchanged menu is enough: no accepted item contains into,
  // so linking one changes neither the levels above into nor the height of the others.
  for (const auto& item : items)
    if (auto ok = check_insertable(into, *item); !ok) return ok;
  into.items.insert(into.items.begin() + std::ptrdiff_t(position), items.begin(), items.end());
  for (const auto& item : items) item->holders.push_back(&into);
  return {};
}

Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& from, size_t position) {
  if (!from.holds_items()) return std::unexpected(holds_none(from));
  if (position >= from.items.size())
    return std::unexpected("no item at position " + std::to_string(position) + " in a menu of " +
                           std::to_string(from.items.size()) + " items");
  // Copied before the erase drops the menu's own pointer, so the item still lives for
  // forget_holder and for the caller.
  auto item = from.items[position];
  from.items.erase(from.items.begin() + std::ptrdiff_t(position));
  forget_holder(*item, &from);
  return item;
}

Status remove_item(MenuNode& from, const MenuNode* item) {
  if (!from.holds_items()) return std::unexpected(holds_none(from));
  auto it = std::ranges::find_if(from.items, [item](const auto& held) { return held.get() == item; });
  if (it == from.items.end()) return std::unexpected("the item is not in this menu");
  from.items.erase(it);
  forget_holder(*const_cast<MenuNode*>(item), &from);
  return {};
}

Status remove_all_items(MenuNode& from) {
  if (!from.holds_items()) return std::unexpected(holds_none(from));
  // Back links go first, while the pointers in items still keep the nodes alive.
  for (auto& item : from.items) forget_holder(*item, &from);
  from.items.clear();
  return {};
}

// Tests an item before what lies below it, and its whole subtree before the next sibling. from
// itself is not tested; null means no match.
std::shared_ptr<MenuNode> find_item(const MenuNode& from, std::string_view id) {
  for (const auto& item : from.items) {
    if (item->id == id) return item;
    if (auto below = find_item(*item, id)) return below;
  }
  return nullptr;
}

}  // namespace fw::detail
