// The framework's image, menu, tray and resource commands in the real program:
// a platform page calls them through window.__FW__, the test plays the user
// where a menu waits for one, and pages that the access table refuses get the
// refusal for every area.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e_fixture.hpp"
#include "velto/app_context.hpp"
#include "x_input.hpp"

namespace {

using namespace shell_e2e;
using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

// Page-side: attempt(p) settles as { ok } or { err }.
const std::string kAttempt = R"JS(
const fw = window.__FW__;
const attempt = p => Promise.resolve(p).then(ok => ({ ok: ok === undefined ? null : ok }),
                                            e => ({ err: typeof e === 'string' ? e : String(e && e.message || e) }));
const within = (p, ms) => Promise.race([p, sleep(ms).then(() => 'timed out')]);
)JS";

// An unset variable gives an empty path, and anything appended to that is relative to the working
// directory.
std::filesystem::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

// A small PNG (a copy of one the page makes itself would do as well).
void write_png(const std::filesystem::path& path) {
  // The image test loads this picture by path and expects it to measure 1x1, so replacement bytes
  // must keep that size.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
      0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Opening a stream does not create missing folders, so they are made first. The temporary stream
  // closes at the end of the next statement, so the whole picture is on disk before a program is
  // started.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own, so they can
// be selected separately.
class ImagesMenusTrayE2E : public ShellE2E {};

// Covers the three ways to make an image: raw pixels, encoded bytes and a path. The path cases use
// one picture in three places, so what differs between them is the folder and not the content.
TEST_F(ImagesMenusTrayE2E, ImagesReadBackTheirPixelsAndLoadOnlyFromTheAppsOwnFolders) {
  const auto own = env_dir("XDG_DATA_HOME") / std::string(velto::APP_IDENTIFIER) / "icon.png";
  const auto users = env_dir("HOME") / "Pictures" / "private.png";
  write_png(own);
  write_png(users);
  // The link lies in the application's folder but leads to the user's picture. It must be refused
  // like the picture itself, so the check has to look at where a path really ends and not at how
  // it is spelled.
  std::filesystem::create_symlink(users, own.parent_path() / "link.png");
  // dump() turns each path into a quoted and escaped string that the script can use as it stands.
  // The pixels are all fully opaque because a canvas multiplies colours by their alpha, and lower
  // values might not come back exactly. A 2x2 image needs 2 * 2 * 4 = 16 bytes, so the array of 15
  // is one byte short.
  platform.page(kApp, kStartPath, page(kAttempt + "const OWN = " + json(own.string()).dump() +
                                       ", USERS = " + json(users.string()).dump() + ";\n" + R"JS(
    const px = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255];
    const img = await fw.image.new(new Uint8Array(px), 2, 2);
    const raw = { rgba: Array.from(await img.rgba()), size: await img.size() };
    const canvas = document.createElement('canvas');
    canvas.width = 2;
    canvas.height = 2;
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(px), 2, 2), 0, 0);
    const blob = await new Promise(r => canvas.toBlob(r, 'image/png'));
    const png = await fw.image.fromBytes(await blob.arrayBuffer());
    const decoded = { rgba: Array.from(await png.rgba()), size: await png.size() };
    const own = await attempt(fw.image.fromPath(OWN).then(i => i.size()));
    const users = await attempt(fw.image.fromPath(USERS));
    const link = await attempt(fw.image.fromPath(OWN.replace('icon.png', 'link.png')));
    const gif = await attempt(fw.image.fromBytes(new TextEncoder().encode('GIF89a')));
    const short = await attempt(fw.image.new(new Uint8Array(15), 2, 2));
    const closed = await attempt(img.close());
    const afterClose = await attempt(img.size());
    const notImage = await attempt(fw.core.invoke('plugin:image|size', { rid: 'one' }));
    await post({ px, raw, decoded, own, users, link, gif, short, closed, afterClose, notImage });
  )JS"));
  start();
  const json seen = observe();
  EXPECT_EQ(seen["raw"]["rgba"], seen["px"]) << seen;
  EXPECT_EQ(seen["raw"]["size"], (json{{"width", 2}, {"height", 2}}));
  EXPECT_EQ(seen["decoded"]["rgba"], seen["px"]) << "the engine's PNG of the same pixels decodes to them";
  EXPECT_EQ(seen["decoded"]["size"], (json{{"width", 2}, {"height", 2}}));
  EXPECT_EQ(seen["own"]["ok"], (json{{"width", 1}, {"height", 1}})) << seen["own"];
  for (const char* refused : {"users", "link"})
    EXPECT_EQ(err(seen[refused]), "images are loaded by path only from the application's own folders") << refused;
  // The six bytes `GIF89a` are a known signature, so this shows that the format is refused, not
  // that the data is unreadable.
  EXPECT_EQ(err(seen["gif"]), "not a PNG, JPEG or ICO image");
  EXPECT_EQ(err(seen["short"]), "an image of 2x2 pixels needs 16 RGBA bytes, not 15");
  // Closing answers with null and gives up the id, so the size call that follows on the same
  // object finds nothing.
  EXPECT_TRUE(resolved_null(seen["closed"])) << seen["closed"];
  EXPECT_NE(err(seen["afterClose"]).find("not found"), std::string::npos) << seen["afterClose"];
  EXPECT_NE(err(seen["notImage"]).find("invalid args `rid` for command `plugin:image|size`"), std::string::npos)
      << seen["notImage"];
}

// The page posts three times: after building and probing the menu, after opening it, and after an
// item was chosen. The test acts as the user between the second and the third.
TEST_F(ImagesMenusTrayE2E, AChosenMenuItemReachesThePageAsAnEvent) {
  // The check item is made on its own and then handed to the menu, while `deep` is fetched back
  // through the menu that holds its submenu. Both objects must still act on the live items. The
  // height of the bar is the loss in innerHeight: the condition ends in innerHeight itself, so
  // until() yields the new height, and 700 before with 670 after would give 30.
  platform.page(kApp, kStartPath, page(kAttempt + R"JS(
    let chosen;
    const events = [];
    const picked = new Promise(r => { chosen = r; });
    await fw.menu.onEvent(id => events.push(id));
    const flag = await fw.menu.check({ id: 'flag', text: 'Flag' });
    const menu = await fw.menu.new({ items: [
      { id: 'pick', text: 'Pick me', accelerator: 'Ctrl+P', action: id => chosen(id) },
      flag,
      { kind: 'predefined', predefined: 'separator' },
      { kind: 'submenu', text: 'More', items: [{ id: 'deep', text: 'Deep' }] },
    ] });
    const items = (await menu.items()).map(i => [i.id, i.kind]);
    const deep = await menu.get('deep');
    const text = await deep.text();
    await deep.setText('Deeper');
    const state = { text: await deep.text(), enabled: await flag.isEnabled(), checked: await flag.isChecked() };
    await flag.setChecked(true);
    state.checkedNow = await flag.isChecked();
    const bad = {
      accelerator: await attempt(deep.setAccelerator('Ctrl+Nope')),
      cycle: await attempt(fw.menu.submenu({ items: [menu] })),
      position: await attempt(menu.insert([flag], 9)),
      uncheckable: await attempt(fw.core.invoke('plugin:menu|set_checked', { rid: deep.rid, checked: true })),
      foreignLabel: await attempt(menu.popup({ label: 'no-such-window' })),
      itemsOnItem: await attempt(fw.core.invoke('plugin:menu|new', { kind: 'item', items: [flag.rid] })),
      kind: await attempt(fw.core.invoke('plugin:menu|new', { kind: 'bar' })),
      nulText: await attempt(deep.setText('De\u0000ep')),
    };
    const before = innerHeight;
    const bar = await attempt(menu.setAsWindowMenu());
    const barHeight = before - await until(() => innerHeight < before && innerHeight, 5000);
    await post({ step: 'ready', items, text, state, bad, bar, barHeight });
    await go('/__popup');
    const popped = await attempt(menu.popup());
    await post({ step: 'popped', popped });
    const action = await within(picked, 20000);
    await post({ step: 'chosen', action, events });
  )JS"));
  // Keeps the menu closed until the pointer has been placed, because its position is taken when it
  // opens.
  auto popup = gate("/__popup");
  start();
  const json ready = observe();
  const json items = ready["items"];
  // Four is also the number behind the position error below: inserting at 9 lies past the end of
  // these four items.
  ASSERT_EQ(items.size(), 4u) << ready;
  EXPECT_EQ(items[0], json::array({"pick", "item"}));
  EXPECT_EQ(items[1], json::array({"flag", "check"}));
  // The separator and the submenu were made without an id, so only their kind can be compared.
  EXPECT_EQ(items[2][1], "predefined");
  EXPECT_EQ(items[3][1], "submenu");
  EXPECT_EQ(ready["text"], "Deep");
  EXPECT_EQ(ready["state"], (json{{"text", "Deeper"}, {"enabled", true}, {"checked", false}, {"checkedNow", true}}));
  EXPECT_EQ(err(ready["bad"]["accelerator"]), "invalid accelerator `Ctrl+Nope`: unknown key `nope`");
  EXPECT_EQ(err(ready["bad"]["cycle"]), "a menu cannot stand inside another menu: use a submenu");
  EXPECT_EQ(err(ready["bad"]["position"]), "position 9 is past the end of a menu of 4 items");
  // `deep` is a plain item inside the submenu; the check item accepted the same change in the
  // state above.
  EXPECT_EQ(err(ready["bad"]["uncheckable"]), "only a check menu item is checked");
  EXPECT_EQ(err(ready["bad"]["foreignLabel"]), "window not found: no window has the label `no-such-window`");
  EXPECT_EQ(err(ready["bad"]["itemsOnItem"]), "only a menu or a submenu holds items");
  EXPECT_EQ(err(ready["bad"]["kind"]), "unknown menu kind `bar`");
  // Only the start of the message is compared, which names the argument and the command; the
  // reason after it may change without breaking the test.
  EXPECT_NE(err(ready["bad"]["nulText"]).find("invalid args `text` for command `plugin:menu|set_text`"),
            std::string::npos)
      << "a NUL would cut the item's text short in GTK: " << ready["bad"]["nulText"];
  EXPECT_TRUE(resolved_null(ready["bar"])) << ready["bar"];
  EXPECT_GT(ready["barHeight"].get<int>(), 0) << "the menu bar takes its room above the page";

  // The menu opens at the pointer: put it over the window first.
  ASSERT_TRUE(x_move_pointer(300, 300));
  popup->store(true);
  // popup() has to answer while the menu is still open. If it waited for a choice, this post would
  // not come, because no key has been pressed yet.
  const json popped = observe();
  ASSERT_TRUE(resolved_null(popped["popped"])) << popped;
  std::this_thread::sleep_for(500ms);  // let the menu map and take the keyboard
  // Down moves to the first entry, `Pick me`, and Return activates it.
  ASSERT_TRUE(x_press_keys({"Down", "Return"}));
  const json chosen = observe();
  EXPECT_EQ(chosen["action"], "pick") << chosen;
  // The item's own action and the general listener both receive the id. The list holds nothing
  // else, so calling setChecked() from the page did not count as the user choosing the check item.
  EXPECT_EQ(chosen["events"], json::array({"pick"})) << chosen;
}

// The room between the window's outer and inner height is the menu bar's
// (no window manager, so no frame).
TEST_F(ImagesMenusTrayE2E, TheAppMenuStandsOnEveryWindowUntilDestroyed) {
  // Outer minus inner height is measured before the menu is set, while it stands and after it is
  // destroyed. The menu is set before the second window opens, so that window must pick it up by
  // itself. The gate keeps the menu alive until the panel has measured its own bar.
  platform.page(kApp, kStartPath, page(kAttempt + R"JS(
    const bare = outerHeight - innerHeight;
    const menu = await fw.menu.createDefault();
    const kinds = (await menu.items()).map(i => i.kind);
    const item = await attempt(fw.core.invoke('plugin:menu|set_as_app_menu', { rid: (await menu.items())[0].rid }));
    await menu.setAsAppMenu();
    const bar = await until(() => outerHeight - innerHeight > bare && outerHeight - innerHeight, 5000);
    await call('velto_open_window', { url: 'https://app.velto.ir/panel', label: 'velto-battle-1' });
    await go('/__destroy');
    const destroyed = await attempt(menu.destroy());
    const after = await until(() => outerHeight - innerHeight === bare, 5000);
    const closedId = await attempt(menu.items());
    await post({ step: 'main', bare, kinds, item, bar, destroyed, after, closedId });
  )JS"));
  platform.page(kApp, "/panel", page(R"JS(
    await post({ step: 'panel', bar: await until(() => outerHeight - innerHeight > 0 && outerHeight - innerHeight, 5000) });
  )JS"));
  auto destroy = gate("/__destroy");
  start();
  // The main page posts only after its gate has opened, so the first observation can only be the
  // panel's.
  const json panel = observe();
  EXPECT_EQ(panel["step"], "panel");
  EXPECT_GT(panel["bar"].get<int>(), 0) << "a window opened later gets the app menu too: " << panel;
  destroy->store(true);
  const json main = observe();
  // Zero here shows that nothing but a menu bar adds to the difference; the later comparisons rest
  // on that.
  EXPECT_EQ(main["bare"], 0) << main;
  EXPECT_EQ(main["kinds"], json::array({"submenu", "submenu", "submenu", "submenu"}));
  EXPECT_EQ(err(main["item"]), "only a menu can be the app menu");
  EXPECT_GT(main["bar"].get<int>(), 0) << main;
  EXPECT_TRUE(resolved_null(main["destroyed"])) << main;
  // The condition in the page is a plain comparison, so success arrives as true and not as a
  // height.
  EXPECT_EQ(main["after"], true) << "the bar goes with the menu: " << main;
  // Destroying the menu also ends its id, so listing the items afterwards fails.
  EXPECT_NE(err(main["closedId"]).find("not found"), std::string::npos) << main;
}

// Even with nobody to show it, the tray icon must accept every change and keep its pictures on
// disk. The test looks into the picture folder twice: while the page is held at the gate, and
// after the icon has been removed.
TEST_F(ImagesMenusTrayE2E, ATrayWithNoTrayHostIsMadeAndAnswers) {
  const auto own_cache = env_dir("XDG_CACHE_HOME") / std::string(velto::APP_IDENTIFIER) / "tray";
  // The order of the calls decides what the folder holds: setIcon(null) drops the normal icon
  // before setTempDirPath() moves the pictures, so the attention icon alone is left to move. The
  // refused folder comes later and must leave the earlier choice in place.
  platform.page(kApp, kStartPath, page(kAttempt + "const HOME = " + json(env_dir("HOME").string()).dump() +
                                       ", OWN_CACHE = " + json(own_cache.string()).dump() + ";\n" +
                                       R"JS(
    const icon = await fw.image.new(new Uint8Array([1, 2, 3, 255]), 1, 1);
    const menu = await fw.menu.new({ items: [{ id: 'show', text: 'Show' }] });
    const tray = await fw.tray.new({ id: 'status', icon, menu, tooltip: 'Status', title: 'App' });
    const r = { id: tray.id };
    r.title = await attempt(tray.setTitle('Busy'));
    r.nulTitle = await attempt(tray.setTitle('Bu\u0000sy'));
    r.tooltip = await attempt(tray.setTooltip('Working'));
    r.attention = await attempt(tray.setAttentionIcon(icon));
    r.icon = await attempt(tray.setIcon(null));
    r.menu = await attempt(tray.setMenu(null));
    r.visible = await attempt(tray.setVisible(false));
    r.leftClick = await attempt(tray.setShowMenuOnLeftClick(false));
    r.rect = await attempt(tray.rect());
    r.ownFolder = await attempt(tray.setTempDirPath(OWN_CACHE));
    await post({ step: 'moved' });
    await go('/__moved');
    r.usersFolder = await attempt(tray.setTempDirPath(HOME + '/Documents'));
    r.byId = (await fw.tray.getById('status')) !== null;
    r.twice = await attempt(fw.tray.new({ id: 'status' }));
    r.itemAsMenu = await attempt(fw.tray.new({ menu: await menu.get('show') }));
    r.removed = await attempt(fw.tray.removeById('status'));
    r.afterRemove = await attempt(tray.setTitle('Gone'));
    r.byIdAfter = await fw.tray.getById('status');
    await post(r);
  )JS"));
  auto moved = gate("/__moved");
  start();
  // Reads the folder afresh on each call. The iterator throws if the folder is missing, so the
  // folder itself has to remain after the tray icon has gone.
  auto pictures = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(own_cache)) names.push_back(entry.path().filename());
    return names;
  };
  // The page posts this once the pictures have moved and then waits, so the folder does not change
  // while it is being listed.
  EXPECT_EQ(observe()["step"], "moved");
  const auto moved_pictures = pictures();
  ASSERT_EQ(moved_pictures.size(), 1u) << "the attention icon moves along, and only it";
  EXPECT_TRUE(moved_pictures[0].starts_with("icon-") && moved_pictures[0].ends_with(".png")) << moved_pictures[0];
  // Lets the page go on to the removal; its final post is sent after that, so the second look at
  // the folder sees the result.
  moved->store(true);
  const json r = observe();
  EXPECT_TRUE(pictures().empty()) << "a removed tray icon leaves no picture behind";
  EXPECT_EQ(r["id"], "status");
  // The rectangle is among the null answers because an icon that no host displays has no place on
  // the screen.
  for (const char* answered : {"title", "tooltip", "attention", "icon", "menu", "visible", "leftClick", "rect", "ownFolder",
                               "removed"})
    EXPECT_TRUE(resolved_null(r[answered])) << answered << ": " << r[answered];
  EXPECT_EQ(err(r["usersFolder"]), "a tray icon folder must be inside the application's own folders");
  EXPECT_EQ(r["byId"], true);
  EXPECT_EQ(err(r["twice"]), "a tray icon with the id `status` already exists");
  EXPECT_EQ(err(r["itemAsMenu"]), "a tray shows a menu or a submenu, not a single item");
  // The page still holds its tray object, so the call reaches it and gets this message and not the
  // one for an unknown id.
  EXPECT_EQ(err(r["afterRemove"]), "the tray icon has been removed");
  EXPECT_NE(err(r["nulTitle"]).find("invalid args `title` for command `plugin:tray|set_title`"), std::string::npos)
      << r["nulTitle"];
  EXPECT_EQ(r["byIdAfter"], nullptr);
}

// The tray icon belongs to the window that made it, even when another page has looked it up and
// holds it. Closing the panel must remove the icon, and the main page's object must then report
// that.
TEST_F(ImagesMenusTrayE2E, WhatAPageMadeGoesWithItsWindow) {
  // The main page looks the icon up while the panel is still open, so that it really holds it at
  // the moment of closing. It then asks by id every 50 ms, for up to 20 seconds, until the answer
  // is null.
  platform.page(kApp, kStartPath, page(kAttempt + R"JS(
    await call('velto_open_window', { url: 'https://app.velto.ir/panel', label: 'velto-battle-1' });
    await go('/__check');
    const made = await fw.tray.getById('panel-tray');
    await post({ step: 'held', seen: made !== null });
    let gone = false;
    for (const end = Date.now() + 20000; !gone && Date.now() < end; await sleep(50))
      gone = (await fw.tray.getById('panel-tray')) === null;
    const held = made && await attempt(made.setTitle('still here?'));
    await post({ step: 'main', gone, held });
  )JS"));
  platform.page(kApp, "/panel", page(kAttempt + R"JS(
    await fw.tray.new({ id: 'panel-tray' });
    await post({ step: 'panel' });
    await go('/__close');
    await call('velto_window_ctl', { op: 'close' });
  )JS"));
  // Two gates fix the order: the first opens when the panel has made its icon, the second when the
  // main page holds it. Closing earlier would leave the main page with nothing to hold.
  auto check = gate("/__check");
  auto close = gate("/__close");
  start();
  EXPECT_EQ(observe()["step"], "panel");
  check->store(true);
  const json held = observe();
  EXPECT_EQ(held["seen"], true) << "the main page holds the panel's tray icon by id: " << held;
  close->store(true);
  const json main = observe();
  EXPECT_EQ(main["gone"], true) << "a tray icon made in a closed window outlived it: " << main;
  EXPECT_EQ(err(main["held"]), "the tray icon has been removed") << main;
}

TEST_F(ImagesMenusTrayE2E, RefusedWindowsAndForeignFramesGetTheRefusalInEveryArea) {
  // The arguments for a new image are valid, four bytes for one pixel, so the refusal cannot be
  // mistaken for an argument error. The result goes to a full address because a relative one would
  // lead the foreign frame's post to its own host.
  const std::string probe = kAttempt + R"JS(
    const where = new URLSearchParams(location.search).get('w');
    const r = { where };
    for (const [cmd, args] of [['plugin:resources|close', { rid: 1 }],
                               ['plugin:image|new', { rgba: [0, 0, 0, 0], width: 1, height: 1 }],
                               ['plugin:menu|new', { kind: 'menu' }],
                               ['plugin:tray|new', {}]])
      r[cmd] = await attempt(fw.core.invoke(cmd, args));
    await fetch('https://app.velto.ir/__observe', { method: 'POST', body: JSON.stringify(r) });
  )JS";
  platform.page(kApp, "/probe", page(probe));
  platform.page("other.example", "/probe", page(probe));
  // This page posts nothing itself, so the two observations below are those of the window and the
  // frame.
  platform.page(kApp, kStartPath, page(R"JS(
    await call('velto_open_window', { url: 'https://app.velto.ir/probe?w=window', label: 'velto-game' });
    const frame = document.createElement('iframe');
    frame.src = 'https://other.example/probe?w=frame';
    document.documentElement.appendChild(frame);
  )JS"));
  start();
  std::map<std::string, json> seen;
  for (int i = 0; i < 2; ++i) {
    const json o = observe();
    // Posts arrive in no fixed order and are filed by their name; one without a name ends up under
    // `?`, and the presence check below then fails.
    seen[o.value("where", "?")] = o;
  }
  for (const char* where : {"window", "frame"}) {
    // Stops before indexing, which would otherwise add an empty entry for a caller that did not
    // post.
    ASSERT_TRUE(seen.contains(where)) << where;
    for (const char* cmd : {"plugin:resources|close", "plugin:image|new", "plugin:menu|new", "plugin:tray|new"})
      EXPECT_EQ(err(seen[where][cmd]), std::string("command ") + cmd + " not allowed by ACL") << where << " " << cmd;
  }
}

}  // namespace
