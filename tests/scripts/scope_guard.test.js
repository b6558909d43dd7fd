"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { createWindow, memoryStorage, throwingStorage } = require("./harness");

const ORIGIN = "https://app.velto.ir";
const START = ORIGIN + "/app/carepane?standalone=1&sv=1.0.0.10";
const PASS_KEYS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];

function scopeTarget() {
  const page = createWindow({ href: ORIGIN + "/app/carepane" });
  page.run();
  return page.win.__vlScopeTarget;
}

test("__vlScopeTarget", () => {
  const target = scopeTarget();
  const rows = [
    // here on a launcher entry of the same origin
    { here: "/", want: START },
    { here: "", want: START },
    { here: "/home", want: START },
    { here: "/index.html", want: START },
    { here: "/index.htm", want: START },
    { here: "/?nexty=1", want: START },
    { here: "/#next", want: START },
    // sign-in and hand-off routes are left alone, with any value
    ...PASS_KEYS.map((key) => ({ here: "/?a=1&" + key + "=x", want: "" })),
    { here: "/home?ticket=", want: "" },
    { here: "/?next", want: "" },
    // paths compare exactly
    { here: "/HOME", want: "" },
    { here: "/home/", want: "" },
    // the panel itself and below it
    { here: "/app/carepane", want: "" },
    { here: "/app/carepane/", want: "" },
    { here: "/app/carepane/settings", want: "" },
    // a look-alike of the panel path is not the panel
    { here: "/app/carepanex", want: "" },
    { here: "/app/carepanex", referrer: ORIGIN + "/", want: START },
    // another panel: judged by where it came from
    { here: "/app/other", referrer: ORIGIN + "/", want: START },
    { here: "/app/other", referrer: ORIGIN + "/home?x=1", want: START },
    { here: "/app/other", referrer: ORIGIN + "/app/carepane", want: "" },
    { here: "/app/other", referrer: "https://other.example/", want: "" },
    { here: "/app/other", referrer: "not an address", want: "" },
    { here: "/app/other", want: "" },
    // other origins are not the guard's to judge
    { here: "https://other.example/", want: "" },
    { here: "http://app.velto.ir/", want: "" },
    { here: "https://app.velto.ir:8443/", want: "" },
    { here: "https://x.velto.ir/", want: "" },
    { here: "::not a url", want: "" },
    // starts that name no panel, or the browser panel
    { start: ORIGIN + "/app/browser", here: "/", want: "" },
    { start: ORIGIN + "/app/browser/x", here: "/home", want: "" },
    { start: ORIGIN + "/", here: "/", want: "" },
    { start: ORIGIN + "/app/", here: "/", want: "" },
    { start: ORIGIN + "/apps/carepane", here: "/", want: "" },
    { start: "not an address", here: "/", want: "" },
    // the panel is the first segment after /app/; the start comes back re-serialised
    { start: ORIGIN + "/app/carepane/sub", here: "/app/carepane/other", want: "" },
    { start: "HTTPS://APP.velto.ir:443/app/carepane", here: "/", want: ORIGIN + "/app/carepane" },
  ];
  for (const row of rows) {
    const start = row.start || START;
    const here = row.here.startsWith("/") || row.here === "" ? ORIGIN + row.here : row.here;
    assert.equal(target(start, here, row.referrer || ""), row.want, `here ${row.here} start ${start} referrer ${row.referrer}`);
  }
});

function load({ here = ORIGIN + "/", storage, clock, top, referrer, replaceThrows, globals } = {}) {
  const page = createWindow({ href: here, panelUrl: START, storage, clock, top, referrer, replaceThrows, globals });
  page.run();
  return page;
}

test("the guard returns to the start with location.replace and records the bounce", () => {
  const storage = memoryStorage();
  const clock = { now: 1_000_000 };
  const page = load({ storage, clock });
  assert.deepEqual(page.replaced, [START]);
  assert.equal(storage.items.get("velto.scope.bounce"), JSON.stringify({ n: 1, t: 1_000_000 }));
  assert.equal(page.win.__VL_SCOPE_GUARD__, true);
});

test("at most three returns while each follows the previous within 15 s", () => {
  const storage = memoryStorage();
  const clock = { now: 1_000_000 };
  const steps = [
    { at: 1_000_000, returns: true },
    { at: 1_005_000, returns: true },
    { at: 1_010_000, returns: true },
    { at: 1_024_999, returns: false },
    { at: 1_025_000, returns: true },
  ];
  for (const step of steps) {
    clock.now = step.at;
    const before = storage.items.get("velto.scope.bounce");
    const page = load({ storage, clock });
    assert.equal(page.replaced.length, step.returns ? 1 : 0, `at ${step.at}`);
    if (!step.returns) assert.equal(storage.items.get("velto.scope.bounce"), before, "a held return leaves the counter");
  }
  assert.equal(storage.items.get("velto.scope.bounce"), JSON.stringify({ n: 1, t: 1_025_000 }));
});

test("stored counters that do not count", () => {
  const clock = { now: 2_000_000 };
  const rows = [
    { item: JSON.stringify({ n: 3, t: 1_990_000 }), replaced: 0 },
    { item: JSON.stringify({ n: 2.9, t: 1_990_000 }), replaced: 1, after: { n: 3, t: 2_000_000 } },
    { item: JSON.stringify({ n: "3", t: 1_990_000 }), replaced: 1, after: { n: 1, t: 2_000_000 } },
    { item: JSON.stringify({ n: 3, t: "1990000" }), replaced: 1, after: { n: 1, t: 2_000_000 } },
    { item: JSON.stringify([3]), replaced: 1, after: { n: 1, t: 2_000_000 } },
    { item: "null", replaced: 1, after: { n: 1, t: 2_000_000 } },
  ];
  for (const row of rows) {
    const storage = memoryStorage();
    storage.setItem("velto.scope.bounce", row.item);
    const page = load({ storage, clock });
    assert.equal(page.replaced.length, row.replaced, row.item);
    if (row.after) assert.equal(storage.items.get("velto.scope.bounce"), JSON.stringify(row.after), row.item);
  }
});

test("without session storage the count travels in the address as vlb", () => {
  const unparsable = memoryStorage();
  unparsable.setItem("velto.scope.bounce", "{not json");
  const rows = [
    { here: ORIGIN + "/", want: [START + "&vlb=1"] },
    { here: ORIGIN + "/?vlb=1", want: [START + "&vlb=2"] },
    { here: ORIGIN + "/home?x=1&vlb=1", want: [START + "&vlb=2"] },
    { here: ORIGIN + "/?vlb=2", want: [] },
    { here: ORIGIN + "/?vlb=", want: [START + "&vlb=1"] },
    { here: ORIGIN + "/?vlb=1&vlb=2", want: [START + "&vlb=2"] },
    { here: ORIGIN + "/", storage: unparsable, want: [START + "&vlb=1"] },
  ];
  for (const row of rows) {
    const page = load({ here: row.here, storage: row.storage || throwingStorage() });
    assert.deepEqual(page.replaced, row.want, row.here);
  }
});

test("the vlb of a start address is replaced in place, a start without query gets one", () => {
  const rows = [
    { start: ORIGIN + "/app/carepane?vlb=7&x=1#top", want: ORIGIN + "/app/carepane?vlb=1&x=1#top" },
    { start: ORIGIN + "/app/carepane", want: ORIGIN + "/app/carepane?vlb=1" },
  ];
  for (const row of rows) {
    const page = createWindow({ href: ORIGIN + "/", panelUrl: row.start, storage: throwingStorage() });
    page.run();
    assert.deepEqual(page.replaced, [row.want]);
  }
});

test("the guard leaves the page alone", () => {
  const rows = [
    { name: "inside a frame", options: { top: {} } },
    { name: "no start address", options: { globals: { __VL_PANEL_URL: undefined } } },
    { name: "start not a string", options: { globals: { __VL_PANEL_URL: 42 } } },
    { name: "already ran", options: { globals: { __VL_SCOPE_GUARD__: true } } },
    { name: "panel page", options: { here: ORIGIN + "/app/carepane?standalone=1" } },
  ];
  for (const row of rows) {
    const page = load(row.options);
    assert.deepEqual(page.replaced, [], row.name);
  }
});

test("a refused navigation does not reach the page", () => {
  assert.doesNotThrow(() => load({ replaceThrows: true }));
  assert.doesNotThrow(() => load({ replaceThrows: true, storage: throwingStorage() }));
});

test("one part failing does not stop the others", () => {
  // The speech bridge throws on its first line; the guard must still run.
  const page = createWindow({ href: ORIGIN + "/", panelUrl: START });
  Object.defineProperty(page.win, "__VELTO_DESKTOP_BRIDGE_INSTALLED__", {
    get() {
      throw new Error("boom");
    },
  });
  assert.doesNotThrow(() => page.run());
  assert.deepEqual(page.replaced, [START]);
});
