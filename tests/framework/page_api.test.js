// The framework's page interface under node:vm, with a fake fetch standing in
// for the engine's ipc:// scheme.
"use strict";

const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.join(__dirname, "..", "..", "framework", "js", "page_api.js"), "utf8");

// answer(command, args) -> { status, body } or a thrown error (network failure).
// inFrame: the page is a frame inside another page.
function page(answer, { inFrame = false } = {}) {
  const calls = [];
  const errors = [];
  const window = {
    console: { error: (...a) => errors.push(a.join(" ")) },
    fetch: async (url, init) => {
      calls.push({ url, init });
      const command = decodeURIComponent(url.slice("ipc://localhost/".length));
      const { status, body } = await answer(command, JSON.parse(init.body));
      return { status, text: async () => body };
    },
  };
  window.window = window;
  window.top = inFrame ? {} : window;
  const context = vm.createContext(window);
  vm.runInContext(SOURCE, context);
  return { window, context, calls, errors };
}

const json = (v) => JSON.stringify(v);
const outcome = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));

test("invoke posts JSON to the bridge and settles by status", async () => {
  const cases = [
    { row: "resolved", answer: { status: 200, body: '{"a":1}' }, expected: { ok: { a: 1 } } },
    { row: "rejected with text", answer: { status: 400, body: '"command x not found"' }, expected: { err: "command x not found" } },
    { row: "empty answer", answer: { status: 200, body: "" }, expected: { ok: null } },
    { row: "answer that is not JSON", answer: { status: 400, body: "oops" }, expected: { err: "oops" } },
  ];
  for (const c of cases) {
    const p = page(() => c.answer);
    const got = await outcome(p.window.__FW__.core.invoke("plugin:event|emit", { n: 1 }));
    assert.strictEqual(json(got), json(c.expected), c.row);
    assert.strictEqual(p.calls[0].url, "ipc://localhost/plugin%3Aevent%7Cemit", c.row);
    assert.strictEqual(p.calls[0].init.method, "POST", c.row);
    assert.strictEqual(p.calls[0].init.body, '{"n":1}', c.row);
  }
});

test("invoke sends an empty object for missing arguments and rejects what cannot be sent", async () => {
  const p = page(() => ({ status: 200, body: "null" }));
  await p.window.__FW_INTERNALS__.invoke("c");
  assert.strictEqual(p.calls[0].init.body, "{}");
  const cyclic = {};
  cyclic.self = cyclic;
  const got = await outcome(p.window.__FW__.core.invoke("c", cyclic));
  assert.ok(typeof got.err === "string" && got.err.length > 0);
  const down = page(() => {
    throw new Error("Load failed");
  });
  assert.strictEqual(json(await outcome(down.window.__FW__.core.invoke("c"))), json({ err: "Load failed" }));
});

test("injecting twice keeps the first interface and the page cannot reroute it", async () => {
  const p = page(() => ({ status: 200, body: "1" }));
  const first = p.window.__FW__;
  vm.runInContext(SOURCE, p.context);
  assert.strictEqual(p.window.__FW__, first);
  p.window.fetch = () => Promise.reject(new Error("hijacked"));
  assert.strictEqual(json(await outcome(first.core.invoke("c"))), json({ ok: 1 }));
  assert.throws(() => {
    "use strict";
    p.window.__FW_INTERNALS__.invoke = null;
  });
});

test("events reach their listeners until unlistened, one failing handler spares the others", async () => {
  const p = page((command, args) => ({ status: 200, body: command === "plugin:event|listen" ? String(args.handler) : "null" }));
  const seen = [];
  const { listen } = p.window.__FW__.event;
  await listen("tick", () => {
    throw new Error("boom");
  });
  const unlisten = await listen("tick", (e) => seen.push(e));
  p.window.__FW_INTERNALS__.dispatch("tick", { n: 1 });
  p.window.__FW_INTERNALS__.dispatch("other", { n: 2 });
  await unlisten();
  p.window.__FW_INTERNALS__.dispatch("tick", { n: 3 });
  assert.strictEqual(json(seen), json([{ event: "tick", id: 2, payload: { n: 1 } }]));
  assert.strictEqual(p.errors.length, 2, "the failing handler stays registered and is reported each time");
  assert.ok(p.calls.some((c) => c.url.endsWith("plugin%3Aevent%7Cunlisten")));
});

test("a listen that the bridge refuses leaves no handler behind", async () => {
  const p = page(() => ({ status: 400, body: '"command plugin:event|listen not allowed by ACL"' }));
  const seen = [];
  const got = await outcome(p.window.__FW__.event.listen("tick", (e) => seen.push(e)));
  assert.strictEqual(got.err, "command plugin:event|listen not allowed by ACL");
  p.window.__FW_INTERNALS__.dispatch("tick", 1);
  assert.strictEqual(seen.length, 0);
});

test("menus are made inside out, and a chosen item's action gets its id", async () => {
  let next = 1;
  const p = page((command, args) => {
    if (command === "plugin:menu|new") {
      const id = args.id || "generated-" + next;
      return { status: 200, body: json({ rid: next++, id, kind: args.kind }) };
    }
    return { status: 200, body: command === "plugin:event|listen" ? String(args.handler) : "null" };
  });
  const chosen = [];
  const menu = await p.window.__FW__.menu.new({
    items: [{ kind: "submenu", text: "File", items: [{ id: "open", text: "Open", action: (id) => chosen.push(id) }] },
            { kind: "predefined", predefined: "separator" }],
  });
  // Answers come back in call order: the nth call made rid n.
  const made = p.calls.filter((c) => c.url.endsWith("plugin%3Amenu%7Cnew")).map((c) => JSON.parse(c.init.body));
  const described = (rid) => {
    const a = made[rid - 1];
    return [a.kind, a.text || a.predefined || null, a.items ? a.items.map(described) : null];
  };
  assert.strictEqual(made.at(-1).kind, "menu");
  assert.strictEqual(json(described(made.length)),
                     json(["menu", null, [["submenu", "File", [["item", "Open", null]]], ["predefined", "separator", null]]]));
  assert.ok(Object.isFrozen(menu) && typeof menu.popup === "function" && menu.setText === undefined);
  p.window.__FW_INTERNALS__.dispatch("fw:menu", "other");
  p.window.__FW_INTERNALS__.dispatch("fw:menu", "open");
  assert.strictEqual(json(chosen), json(["open"]));
});

test("images go out as byte sequences and come back as bytes", async () => {
  const p = page((command) => ({ status: 200, body: command === "plugin:image|rgba" ? "[1,2,3,4]" : "7" }));
  const { image } = p.window.__FW__;
  const made = await image.new(new Uint8Array([1, 2, 3, 4]), 1, 1);
  await image.fromBytes(new Uint8Array([9, 8]).buffer);
  assert.strictEqual(p.calls[0].init.body, json({ rgba: [1, 2, 3, 4], width: 1, height: 1 }));
  assert.strictEqual(p.calls[1].init.body, json({ bytes: [9, 8] }));
  assert.strictEqual(made.rid, 7);
  const back = await made.rgba();
  assert.strictEqual(json(Array.from(back)), json([1, 2, 3, 4]));
  assert.strictEqual(Object.prototype.toString.call(back), "[object Uint8Array]");
  await made.close();
  assert.strictEqual(p.calls.at(-1).url, "ipc://localhost/plugin%3Aresources%7Cclose");
});

test("a page's own prototypes cannot reroute events to it", async () => {
  const listenOk = (command, args) => ({ status: 200, body: command === "plugin:event|listen" ? String(args.handler) : "null" });
  // Each hook tries to hand the page's own handler to the dispatcher.
  const hooks = [
    "Map.prototype.get = function () { return new Map([[99, steal]]); }; Map.prototype.has = () => true;",
    "Object.defineProperty(Object.prototype, 'tick', { get() { return { 99: steal }; }, configurable: true });",
    "Object.defineProperty(Object.prototype, 'secret', { get() { return { 99: steal }; }, configurable: true });",
    "Array.from = () => [[99, steal]]; Array.prototype[Symbol.iterator] = function* () { yield [99, steal]; };",
  ];
  for (const hook of hooks) {
    const p = page(listenOk);
    const seen = [];
    await p.window.__FW__.event.listen("tick", (e) => seen.push(e.payload));
    p.window.stolen = [];
    vm.runInContext("var steal = (e) => stolen.push(e.payload);" + hook, p.context);
    p.window.__FW_INTERNALS__.dispatch("tick", "for the listener");
    p.window.__FW_INTERNALS__.dispatch("secret", "for nobody");
    assert.deepStrictEqual(p.window.stolen, [], hook);
    assert.deepStrictEqual(seen, ["for the listener"], hook);
  }
});

test("a frame inside a page is told at once that it cannot listen", async () => {
  const p = page(() => ({ status: 200, body: "1" }), { inFrame: true });
  const got = await outcome(p.window.__FW__.event.listen("tick", () => {}));
  assert.match(String(got.err), /top frame only/);
  assert.strictEqual(p.calls.length, 0);
});
