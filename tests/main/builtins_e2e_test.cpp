// The framework's built-in window, web-view, app and path commands, called by
// the platform page through window.__FW__ in the real program, checked
// against what the X server, the window manager and the environment say.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_fixture.hpp"
#include "velto/app_context.hpp"
#include "x_windows.hpp"

namespace {

using namespace shell_e2e;
using nlohmann::json;
using namespace std::chrono_literals;

// got(promise) answers {ok: value} or {err: text}; poll(fn, ok) calls fn until ok(value).
const std::string kPoll = R"JS(
async function got(p) {
  try { return { ok: await p }; } catch (e) { return { err: typeof e === 'string' ? e : String(e) }; }
}
async function poll(fn, ok, ms = 10000) {
  let v;
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) { v = await fn(); if (ok(v)) return v; }
  return v;
}
)JS";

// getenv returns null for an unset variable, and a std::string must not be built from null. Unset
// therefore becomes the empty string, and callers cannot tell it from a variable that is set but
// empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Names of the getters on the page's window object. The first test pastes them into its script and
// compares the answers with expected_flags as a whole, so a name added here needs an entry there
// too.
const char* const kFlags[] = {"isFullscreen", "isMinimized",  "isMaximized",   "isFocused",     "isDecorated",
                              "isResizable",  "isMaximizable", "isMinimizable", "isClosable",    "isVisible",
                              "isEnabled",    "isAlwaysOnTop", "isAlwaysOnBottom", "isSkipTaskbar", "isUrgent"};

// One window goes through every state in turn, so the order of the steps matters. The page polls
// after each command because the window manager applies a change some time after the command has
// answered. A poll that runs out of time returns the last value it saw, so a state that was not
// reached shows up as a wrong value below and does not stop the scenario.
TEST_F(ShellE2E, WindowCommandsFollowTheWindowThroughResizeMaximizeFullScreenAndMinimize) {
  std::string flags = "[";
  // Builds the text of a JavaScript array, such as ['isFullscreen','isMinimized',]. The comma left
  // at the end adds no element in JavaScript.
  for (const char* f : kFlags) flags += std::string("'") + f + "',";
  flags += "]";
  // The script first waits for a width above 1600, which means that the window has come up
  // maximized. Both size commands are sent while the window is in a special state: 1000x700 while
  // it is maximized, 900x600 while it is full screen. Each must therefore leave that state as well
  // as set the size. The raw string is interrupted once to splice in the list of flags.
  platform.page(kApp, kStartPath, page(kPoll + R"JS(
    const W = __FW__.window, cur = W.current();
    const r = {};
    await until(() => innerWidth > 1600, 5000);
    r.start = { maximized: await cur.isMaximized(), size: await cur.innerSize(), page: innerWidth };

    await call('velto_window_ctl', { op: 'size', width: 1000, height: 700 });
    r.resized = await poll(() => cur.innerSize(), (s) => s.width === 1000 && s.height === 700);
    await until(() => innerWidth === 1000 && innerHeight === 700, 5000);
    r.page = { w: innerWidth, h: innerHeight, dpr: devicePixelRatio };
    r.flags = {};
    for (const f of )JS" + flags + R"JS() r.flags[f] = await cur[f]();
    r.scale = await cur.scaleFactor();
    r.title = await cur.title();
    r.windows = Array.from(await W.getAll(), (w) => w.label);
    r.named = await got(W.get('main').innerSize());
    r.unknown = await got(W.get('nope').isVisible());
    r.bad_label = await got(__FW__.core.invoke('plugin:window|title', { label: 7 }));
    r.monitors = await W.availableMonitors();
    r.primary = await W.primaryMonitor();
    r.current = await cur.currentMonitor();
    r.at = await W.monitorFromPoint(100, 100);
    r.outside = await W.monitorFromPoint(-5, 99999);
    r.no_y = await got(__FW__.core.invoke('plugin:window|monitor_from_point', { x: 1 }));
    r.cursor = await W.cursorPosition();
    r.theme = await cur.theme();
    const wv = __FW__.webview.current();
    r.webviews = await __FW__.core.invoke('plugin:webview|get_all_webviews');
    r.webview = { position: await wv.position(), size: await wv.size(), url: await wv.url(), href: location.href };
    r.webview_unknown = await got(__FW__.webview.get('nope').url());

    await call('velto_window_ctl', { op: 'maximize' });
    r.maximized = await poll(() => cur.isMaximized(), (v) => v === true);
    r.maximized_size = await poll(() => cur.innerSize(), (s) => s.width > 1600);
    await call('velto_window_ctl', { op: 'fullscreen' });
    r.fullscreen = await poll(() => cur.isFullscreen(), (v) => v === true);
    r.fullscreen_size = await poll(() => cur.innerSize(), (s) => s.width === screen.width && s.height === screen.height);
    await call('velto_window_ctl', { op: 'size', width: 900, height: 600 });
    r.left_fullscreen = await poll(() => cur.isFullscreen(), (v) => v === false);
    r.left_maximized = await poll(() => cur.isMaximized(), (v) => v === false);
    r.final = { size: await poll(() => cur.innerSize(), (s) => s.width === 900 && s.height === 600) };
    await sleep(500);  // the window manager places the window after the resize
    Object.assign(r.final, { position: await cur.innerPosition(), outer_position: await cur.outerPosition(),
                             outer_size: await cur.outerSize() });
    await post(r);

    await go('/__minimized');
    await post({ minimized: await poll(() => cur.isMinimized(), (v) => v === true) });
  )JS"));
  // Holds the page between its two posts. Its ten seconds of polling for the minimized state start
  // only when the gate opens, so the time the test spends on the checks in between does not count
  // against them.
  auto minimized = gate("/__minimized");
  start();
  const json r = observe(60s);
  // Read after the page has taken its cursor position, and compared with it below, so nothing in
  // this test may move the pointer.
  const XScreen x = x_screen();
  // The page takes a width above 1600 as the sign of a maximized window, which only works on a
  // screen clearly wider than that.
  ASSERT_EQ(x.width, 1920);

  EXPECT_EQ(r["start"]["maximized"], true) << r;
  EXPECT_EQ(r["start"]["size"]["width"], r["start"]["page"]) << r;
  EXPECT_EQ(r["resized"], json({{"width", 1000}, {"height", 700}})) << r;
  EXPECT_EQ(r["page"], json({{"w", 1000}, {"h", 700}, {"dpr", 1}})) << "physical pixels at scale 1: " << r;
  // A list of pairs that start with a string becomes a JSON object, and objects compare by key, so
  // the order here need not match kFlags.
  const json expected_flags = {
      {"isFullscreen", false}, {"isMinimized", false},   {"isMaximized", false},      {"isFocused", true},
      {"isDecorated", true},   {"isResizable", true},    {"isMaximizable", true},     {"isMinimizable", true},
      {"isClosable", true},    {"isVisible", true},      {"isEnabled", true},         {"isAlwaysOnTop", false},
      {"isAlwaysOnBottom", false}, {"isSkipTaskbar", false}, {"isUrgent", false}};
  EXPECT_EQ(r["flags"], expected_flags) << r;
  EXPECT_EQ(r["scale"], 1) << r;
  EXPECT_EQ(r["windows"], json({"main"})) << r;
  // Asking by the label `main` must give the same answer as asking for the current window.
  EXPECT_EQ(r["named"]["ok"], r["resized"]) << r;
  EXPECT_EQ(err(r["unknown"]), "window not found: no window has the label `nope`") << r;
  // A label of the wrong type is an argument error naming the argument, the command and the type
  // it found. A proper string that no window carries gives the not-found error above instead.
  EXPECT_EQ(err(r["bad_label"]),
            "invalid args `label` for command `plugin:window|title`: invalid type: integer `7`, expected a string")
      << r;

  const json screen_monitor = {{"position", {{"x", 0}, {"y", 0}}},
                               {"size", {{"width", x.width}, {"height", x.height}}}};
  // Ends the test unless there is exactly one monitor, because the next line takes element 0 of a
  // constant array without a bounds check.
  ASSERT_EQ(r["monitors"].size(), 1u) << r;
  const json& monitor = r["monitors"][0];
  EXPECT_EQ(monitor["position"], screen_monitor["position"]) << r;
  EXPECT_EQ(monitor["size"], screen_monitor["size"]) << r;
  EXPECT_EQ(monitor["scaleFactor"], 1) << r;
  EXPECT_TRUE(monitor.contains("name") && monitor.contains("workArea")) << r;
  // Panels may take room from the work area, so only its limits are checked: no wider than the
  // screen, and not empty.
  EXPECT_LE(monitor["workArea"]["size"]["width"].get<int>(), x.width) << r;
  EXPECT_GT(monitor["workArea"]["size"]["height"].get<int>(), 0) << r;
  // With a single monitor, the one under the window, the one at (100, 100) and the primary one
  // must all be the same object.
  EXPECT_EQ(r["current"], monitor) << r;
  EXPECT_EQ(r["at"], monitor) << r;
  EXPECT_EQ(r["primary"], monitor) << r;
  // The point (-5, 99999) lies off the screen, which gets a null answer and not an error.
  EXPECT_TRUE(r["outside"].is_null()) << r;
  EXPECT_EQ(err(r["no_y"]),
            "invalid args `y` for command `plugin:window|monitor_from_point`: command "
            "plugin:window|monitor_from_point missing required key y")
      << r;
  EXPECT_EQ(r["cursor"], json({{"x", x.pointer_x}, {"y", x.pointer_y}})) << r;
  EXPECT_EQ(r["theme"], "light") << r;

  EXPECT_EQ(r["webviews"], json::parse(R"([{"label":"main","windowLabel":"main"}])")) << r;
  // The web view fills the content area: it starts at the window's inner origin and has the size
  // the window was given, 1000x700.
  EXPECT_EQ(r["webview"]["position"], json({{"x", 0}, {"y", 0}})) << r;
  EXPECT_EQ(r["webview"]["size"], r["resized"]) << r;
  EXPECT_EQ(r["webview"]["url"], r["webview"]["href"]) << r;
  EXPECT_EQ(err(r["webview_unknown"]), "webview not found: no webview has the label `nope`") << r;

  EXPECT_EQ(r["maximized"], true) << r;
  EXPECT_GT(r["maximized_size"]["width"].get<int>(), 1600) << r;
  EXPECT_EQ(r["fullscreen"], true) << r;
  EXPECT_EQ(r["fullscreen_size"], json({{"width", x.width}, {"height", x.height}})) << r;
  EXPECT_EQ(r["left_fullscreen"], false) << r;
  // The window was maximized before it went full screen, so leaving full screen alone would bring
  // it back maximized. The size command has to clear both states, or 900x600 could not take
  // effect.
  EXPECT_EQ(r["left_maximized"], false) << r;
  EXPECT_EQ(r["final"]["size"], json({{"width", 900}, {"height", 600}})) << r;

  // Where the X server has the window and the frame the window manager put around it.
  const auto clients = x_clients();
  // The title the page reported is the only link between its window and the X server's list, so
  // the lookup needs it to match exactly.
  auto it = std::ranges::find(clients, r["title"].get<std::string>(), &XClientWindow::title);
  ASSERT_NE(it, clients.end()) << "no X window titled " << r["title"];
  // The inner position is that of the client window, the outer one that of the frame around it.
  // The page reads them half a second after the resize, because the window manager may still be
  // moving the window until then.
  EXPECT_EQ(r["final"]["position"], json({{"x", it->x}, {"y", it->y}})) << r;
  EXPECT_EQ(r["final"]["outer_position"], json({{"x", it->frame_x}, {"y", it->frame_y}})) << r;
  EXPECT_EQ(r["final"]["outer_size"], json({{"width", it->frame_width}, {"height", it->frame_height}})) << r;
  EXPECT_EQ(it->width, 900) << r;

  // The window is iconified from outside the program, so isMinimized() has to follow a change that
  // no command of its own has made.
  ASSERT_TRUE(x_iconify(it->title));
  minimized->store(true);
  const json m = observe();
  EXPECT_EQ(m["minimized"], true) << m;
}

// Everything the answers depend on is written to disk before start(), so the program finds it from
// its first read. The directories come from the same environment variables that the test reads,
// which makes its expectations independent of the machine.
TEST_F(ShellE2E, AppAndPathCommandsAnswerFromTheConfigurationAndTheUsersDirectories) {
  const std::string home = env("HOME"), config = env("XDG_CONFIG_HOME"), data = env("XDG_DATA_HOME"),
                    cache = env("XDG_CACHE_HOME");
  // With an empty variable the paths below would begin at the root, as in `/gtk-3.0`, so the test
  // stops before it creates anything.
  ASSERT_FALSE(home.empty() || config.empty() || data.empty() || cache.empty());
  std::filesystem::create_directories(config + "/gtk-3.0");
  // The folder names differ from the usual Downloads, Pictures and Documents, so a right answer
  // can only come from this file. There is no entry for videos, which provides the error case
  // further down. The temporary stream closes at the end of the statement, so the file is complete
  // before the program starts.
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                               "XDG_PICTURES_DIR=\"$HOME/Photos\"\n"
                                               "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  // Makes the theme dark for the application and the window alike; the window test above runs
  // without this setting and gets light. The stream does not create directories, hence the call
  // before it.
  std::ofstream(config + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";

  // The default icon may arrive as a resource id or as a plain object, and the script brings both
  // to the same width, height and rgba fields. Directory calls go through got(), so one that fails
  // is recorded as an error and the others still run.
  platform.page(kApp, kStartPath, page(kPoll + R"JS(
    const a = __FW__.app, p = __FW__.path;
    const r = {};
    r.app = { version: await a.getVersion(), name: await a.getName(), identifier: await a.getIdentifier(),
              runtime: await a.getRuntimeVersion(), bundle: await a.getBundleType(), tray: await a.supportsTray(),
              theme: await a.getTheme() };
    const icon = await a.defaultWindowIcon();
    r.icon = typeof icon === 'number'
        ? { id: icon, ...(await __FW__.core.invoke('plugin:image|size', { rid: icon })),
            rgba: Array.from(await __FW__.core.invoke('plugin:image|rgba', { rid: icon })) }
        : { width: icon.width, height: icon.height, rgba: icon.rgba };
    r.window_theme = await __FW__.window.current().theme();
    r.dirs = {};
    for (const d of ['homeDir', 'configDir', 'dataDir', 'localDataDir', 'cacheDir', 'runtimeDir', 'downloadDir',
                     'pictureDir', 'documentDir', 'appConfigDir', 'appDataDir', 'appLocalDataDir', 'appCacheDir',
                     'appLogDir', 'executableDir', 'fontDir', 'videoDir'])
      r.dirs[d] = await got(p[d]());
    r.below = await got(p.resolveDirectory('appData', 'x/../y.db'));
    r.unknown_dir = await got(p.resolveDirectory('nowhere'));
    r.rules = { join: await p.join('a', '..', 'b/'), resolve: await p.resolve('/x', 'y', '../z'),
                relative: await p.resolve('a'), normalize: await p.normalize('/a//b/./../c'),
                dirname: await p.dirname('/a/b.txt'), extname: await p.extname('/a/b.tar.gz'),
                basename: await p.basename('/a/b.txt', '.txt'), absolute: await p.isAbsolute('a/b') };
    r.arg_errors = { paths: await got(__FW__.core.invoke('plugin:path|join', { paths: 'a' })),
                     missing: await got(__FW__.core.invoke('plugin:path|dirname', {})),
                     nul: await got(p.basename('a\u0000b')) };
    await post(r);
  )JS"));
  start();
  const json r = observe(60s);

  EXPECT_EQ(r["app"], json({{"version", "1.0.0"}, {"name", "Velto-carepane"},
                            {"identifier", std::string(velto::APP_IDENTIFIER)}, {"runtime", WEBKIT_VERSION},
                            {"bundle", nullptr}, {"tray", false}, {"theme", "dark"}}))
      << "a build tree is no bundle; the sandbox has no tray host: " << r["app"];
  EXPECT_EQ(r["window_theme"], "dark") << r;
  // The expected pixels come from calling the icon function in the test process itself, so a new
  // icon needs no change here.
  const fw::Icon icon = velto::default_window_icon();
  EXPECT_EQ(r["icon"]["width"], icon.width);
  EXPECT_EQ(r["icon"]["height"], icon.height);
  EXPECT_EQ(r["icon"]["rgba"], json(icon.rgba)) << "the icon resource holds the window icon's pixels";

  const std::string id(velto::APP_IDENTIFIER);
  // Data and local data share one directory, and the log directory lies inside the application's
  // data directory. The page asks for 17 directories; the 16 listed here must resolve, and the
  // video directory is checked separately.
  const json dirs = {
      {"homeDir", home},
      {"configDir", config},
      {"dataDir", data},
      {"localDataDir", data},
      {"cacheDir", cache},
      {"runtimeDir", env("XDG_RUNTIME_DIR")},
      {"downloadDir", home + "/Fetched"},
      {"pictureDir", home + "/Photos"},
      {"documentDir", home + "/Papers"},
      {"appConfigDir", config + "/" + id},
      {"appDataDir", data + "/" + id},
      {"appLocalDataDir", data + "/" + id},
      {"appCacheDir", cache + "/" + id},
      {"appLogDir", data + "/" + id + "/logs"},
      {"executableDir", home + "/.local/bin"},
      {"fontDir", data + "/fonts"},
  };
  for (const auto& [name, expected] : dirs.items()) EXPECT_EQ(r["dirs"][name]["ok"], expected) << name << ": " << r["dirs"];
  EXPECT_EQ(err(r["dirs"]["videoDir"]), "the video directory is not set for this user") << r["dirs"];
  // In `x/../y.db` the first two parts cancel out, which leaves y.db directly in the application's
  // data directory.
  EXPECT_EQ(r["below"]["ok"], data + "/" + id + "/y.db") << r;
  EXPECT_EQ(err(r["unknown_dir"]), "unknown directory `nowhere`") << r;

  // Worked through: a/../b/ shrinks to b/ and keeps its last slash, /x/y/../z becomes /x/z, and
  // /a//b/./../c becomes /a/c. Only the last extension of b.tar.gz counts. The relative case
  // expects the test's own working directory, so the program has to run in the same one.
  const json rules = {{"join", "b/"},       {"resolve", "/x/z"},       {"relative", std::filesystem::current_path().string() + "/a"},
                      {"normalize", "/a/c"}, {"dirname", "/a"},         {"extname", ".gz"},
                      {"basename", "b"},     {"absolute", false}};
  EXPECT_EQ(r["rules"], rules) << r;
  EXPECT_EQ(err(r["arg_errors"]["paths"]),
            "invalid args `paths` for command `plugin:path|join`: expected a sequence of strings");
  EXPECT_EQ(err(r["arg_errors"]["missing"]),
            "invalid args `path` for command `plugin:path|dirname`: command plugin:path|dirname missing required key path");
  // C path functions stop at a NUL, so `a\0b` would be treated as `a`; the argument is refused
  // instead.
  EXPECT_EQ(err(r["arg_errors"]["nul"]),
            "invalid args `path` for command `plugin:path|basename`: a path must not contain a NUL byte");
}

// A second window asks about itself by default and about the main window by label.
TEST_F(ShellE2E, CommandsWithoutALabelAnswerForTheCallersOwnWindow) {
  // This page only opens the second window and posts nothing, so the single observation below
  // comes from the panel.
  platform.page(kApp, kStartPath, page(R"JS(
    await call('velto_open_window', { url: 'https://app.velto.ir/panel', label: 'velto-battle-1',
                                      width: 640, height: 480, title: 'second' });
  )JS"));
  // The wait for a width of 640 lets the new window reach its requested size before it is
  // measured.
  platform.page(kApp, "/panel", page(kPoll + R"JS(
    const own = __FW__.window.current(), main = __FW__.window.get('main');
    await until(() => innerWidth === 640, 5000);
    await post({ own: { title: await own.title(), size: await poll(() => own.innerSize(), (s) => s.width === 640) },
                 main: { title: await main.title(), maximized: await main.isMaximized() },
                 url: await __FW__.webview.current().url(),
                 main_url: await __FW__.webview.get('main').url(),
                 windows: Array.from(await __FW__.window.getAll(), (w) => w.label) });
  )JS"));
  start();
  const json r = observe();
  EXPECT_EQ(r["own"], json({{"title", "second"}, {"size", {{"width", 640}, {"height", 480}}}})) << r;
  EXPECT_NE(r["main"]["title"], "second") << r;
  EXPECT_EQ(r["url"], "https://app.velto.ir/panel") << r;
  EXPECT_EQ(r["main_url"], kStartUrl) << r;
  EXPECT_EQ(r["windows"], json({"main", "velto-battle-1"})) << r;
}

// A refused window label and a foreign frame get the access refusal from every
// area, before any command body runs.
TEST_F(ShellE2E, EveryAreaRefusesARefusedWindowAndAForeignFrame) {
  // One script serves both refused callers, and the query parameter w tells their posts apart. The
  // probes make no resource, so a command body that did run on id 1 would have to answer with
  // something other than the access refusal.
  const std::string probe = R"JS(
    const where = new URLSearchParams(location.search).get('w');
    const r = { where };
    for (const [key, args] of [['plugin:window|inner_size', {}], ['plugin:webview|webview_url', {}],
                               ['plugin:app|version', {}], ['plugin:path|join', { paths: ['a'] }],
                               ['plugin:image|size', { rid: 1 }], ['plugin:resources|close', { rid: 1 }],
                               ['plugin:menu|items', { rid: 1 }], ['plugin:tray|rect', { rid: 1 }]])
      r[key] = await call(key, args);
    await post(r);
  )JS";
  // The main page posts before it opens the window and the frame, so the first observation is sure
  // to be the permitted one. It shows that the same commands work for a caller who has access.
  platform.page(kApp, kStartPath, page(R"JS(
    await post({ where: 'main', version: await call('plugin:app|version'),
                 join: await call('plugin:path|join', { paths: ['a', 'b'] }) });
    await call('velto_open_window', { url: 'https://app.velto.ir/probe?w=refused-window', label: 'velto-game' });
    const frame = document.createElement('iframe');
    frame.src = 'https://other.example/probe?w=foreign-frame';
    document.documentElement.appendChild(frame);
  )JS"));
  platform.page(kApp, "/probe", page(probe));
  platform.page("other.example", "/probe", page(probe));
  start();
  const json granted = observe();
  EXPECT_EQ(granted["version"]["ok"], "1.0.0") << granted;
  EXPECT_EQ(granted["join"]["ok"], "a/b") << granted;

  // The window and the frame load side by side and may post in either order, so their observations
  // are kept by name.
  std::map<std::string, json> seen;
  for (int i = 0; i < 2; ++i) {
    const json o = observe();
    seen[o.value("where", "?")] = o;
  }
  for (const char* where : {"refused-window", "foreign-frame"}) {
    // Indexing a map adds an empty entry for a missing key, and the loop below would then check
    // nothing, so presence is required first.
    ASSERT_TRUE(seen.contains(where)) << where;
    for (const auto& [key, result] : seen[where].items()) {
      if (key == "where") continue;
      EXPECT_EQ(err(result), "command " + key + " not allowed by ACL") << where << " " << key;
    }
    // Eight commands and the `where` field make nine entries; without this check, commands missing
    // from the post would go unnoticed.
    EXPECT_EQ(seen[where].size(), 9u) << seen[where];
  }
}

}  // namespace
