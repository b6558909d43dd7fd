// The window, webview, app and path members of the page interface: which
// command each function calls and with what arguments.
"use strict";

const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.join(__dirname, "..", "..", "framework", "js", "page_api.js"), "utf8");

function page(answer) {
  const calls = [];
  const window = {
    console: { error() {} },
    fetch: async (url, init) => {
      const command = decodeURIComponent(url.slice("ipc://localhost/".length));
      const args = JSON.parse(init.body);
      calls.push({ command, args });
      return { status: 200, text: async () => JSON.stringify(answer(command, args)) };
    },
  };
  window.window = window;
  vm.runInContext(SOURCE, vm.createContext(window));
  return { fw: window.__FW__, calls };
}

test("each function calls its command with the caller's or the named label", async () => {
  const p = page(() => null);
  const { window: win, webview, app, path: paths } = p.fw;
  const cases = [
    [() => win.current().innerSize(), "plugin:window|inner_size", {}],
    [() => win.get("other").isMinimized(), "plugin:window|is_minimized", { label: "other" }],
    [() => win.current().isAlwaysOnBottom(), "plugin:window|is_always_on_bottom", {}],
    [() => win.current().theme(), "plugin:window|theme", {}],
    [() => win.primaryMonitor(), "plugin:window|primary_monitor", {}],
    [() => win.monitorFromPoint(10, 20), "plugin:window|monitor_from_point", { x: 10, y: 20 }],
    [() => win.cursorPosition(), "plugin:window|cursor_position", {}],
    [() => webview.current().url(), "plugin:webview|webview_url", {}],
    [() => webview.get("w").size(), "plugin:webview|webview_size", { label: "w" }],
    [() => app.getVersion(), "plugin:app|version", {}],
    [() => app.getTheme(), "plugin:app|app_theme", {}],
    [() => app.defaultWindowIcon(), "plugin:app|default_window_icon", {}],
    [() => paths.appDataDir(), "plugin:path|resolve_directory", { directory: "appData" }],
    [() => paths.downloadDir(), "plugin:path|resolve_directory", { directory: "download" }],
    [() => paths.resolveDirectory("home", "x"), "plugin:path|resolve_directory", { directory: "home", path: "x" }],
    [() => paths.join("a", "b", "c"), "plugin:path|join", { paths: ["a", "b", "c"] }],
    [() => paths.resolve(), "plugin:path|resolve", { paths: [] }],
    [() => paths.basename("/a/b.txt", ".txt"), "plugin:path|basename", { path: "/a/b.txt", ext: ".txt" }],
    [() => paths.isAbsolute("/a"), "plugin:path|is_absolute", { path: "/a" }],
  ];
  for (const [call, command, args] of cases) {
    p.calls.length = 0;
    await call();
    assert.deepStrictEqual(p.calls, [{ command, args }], command);
  }
});

test("the lists come back as handles bound to each label", async () => {
  const p = page((command) => {
    if (command === "plugin:window|get_all_windows") return ["main", "second"];
    if (command === "plugin:webview|get_all_webviews") return [{ label: "main", windowLabel: "main" }];
    return null;
  });
  const windows = await p.fw.window.getAll();
  assert.deepStrictEqual(Array.from(windows, (w) => w.label), ["main", "second"]);
  const webviews = await p.fw.webview.getAll();
  p.calls.length = 0;
  await windows[1].outerPosition();
  await webviews[0].position();
  assert.deepStrictEqual(p.calls, [
    { command: "plugin:window|outer_position", args: { label: "second" } },
    { command: "plugin:webview|webview_position", args: { label: "main" } },
  ]);
});

test("the members and their handles cannot be changed by the page", () => {
  const { fw } = page(() => null);
  for (const name of ["window", "webview", "app", "path"]) {
    assert.ok(Object.isFrozen(fw[name]), name);
    assert.throws(() => {
      "use strict";
      fw[name].extra = 1;
    }, TypeError);
  }
  assert.ok(Object.isFrozen(fw.window.current()));
  assert.ok(Object.isFrozen(fw.webview.get("x")));
  assert.ok(Object.isFrozen(fw));
});
