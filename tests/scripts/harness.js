// A small fake browser window to run the bridge script in, under node:vm.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SOURCE = fs
  .readFileSync(path.join(__dirname, "..", "..", "scripts", "bridge.js"), "utf8")
  .replaceAll("@VELTO_PLATFORM_DOMAIN@", "velto.ir");

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every queued promise reaction run (they all run before the next
// macrotask), including long chains.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Objects made inside the script's realm have another Object.prototype, so
// compare them as JSON text; that also checks the order of their fields.
function json(value) {
  return JSON.stringify(value);
}

function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, String(v)),
  };
}

function throwingStorage() {
  const fail = () => {
    throw new Error("SecurityError");
  };
  return { getItem: fail, setItem: fail };
}

// A stand-in for another window or frame: it only receives messages.
function fakeFrame() {
  const posted = [];
  return { posted, postMessage: (data, targetOrigin) => posted.push({ data, targetOrigin }) };
}

// commands: { name: (args) => value or promise } answered by the fake
// framework; anything not listed resolves to null.
function fakeShell(commands = {}) {
  const calls = [];
  return {
    calls,
    commands,
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = commands[command];
      return Promise.resolve(typeof answer === "function" ? answer(args) : null);
    },
    named(command) {
      return calls.filter((c) => c.command === command);
    },
  };
}

// Options: href, referrer, panelUrl, storage, shell (as __FW__.core),
// internals (as __FW_INTERNALS__), top ("self" or another object), fetch,
// clock ({ now }), abortable (false hides AbortController), globals (extra
// window properties set before the script runs).
function createWindow(options = {}) {
  const url = new URL(options.href || "https://app.velto.ir/app/carepane");
  const posted = [];
  const replaced = [];
  const listeners = [];
  const clock = options.clock || { now: 1_700_000_000_000 };

  const win = {
    location: {
      href: url.href,
      origin: url.origin,
      pathname: url.pathname,
      replace(address) {
        if (options.replaceThrows) throw new Error("navigation refused");
        replaced.push(address);
      },
    },
    document: { referrer: options.referrer || "" },
    sessionStorage: options.storage || memoryStorage(),
    addEventListener(type, fn) {
      if (type === "message") listeners.push(fn);
    },
    postMessage(data, targetOrigin) {
      posted.push({ data, targetOrigin });
    },
    URL,
    btoa,
    fetch: options.fetch || (() => Promise.reject(new Error("no network in tests"))),
    __clock: clock,
  };
  if (options.abortable !== false) win.AbortController = AbortController;
  win.window = win;
  win.self = win;
  win.top = options.top === undefined ? win : options.top;
  if (options.panelUrl !== undefined) win.__VL_PANEL_URL = options.panelUrl;
  if (options.shell) win.__FW__ = { core: options.shell };
  if (options.internals) win.__FW_INTERNALS__ = options.internals;
  Object.assign(win, options.globals || {});

  const context = vm.createContext(win);
  vm.runInContext("Date.now = function () { return __clock.now; };", context);
  // Inside the context the window is seen through its global proxy, which is
  // what the script compares event sources with.
  const globalProxy = vm.runInContext("globalThis", context);

  return {
    win,
    posted,
    replaced,
    clock,
    run() {
      vm.runInContext(SOURCE, context, { filename: "bridge.js" });
    },
    // Dispatches a message event to the script's listeners, as the engine
    // would. source defaults to the window itself.
    message(data, { origin = url.origin, source = globalProxy } = {}) {
      for (const fn of listeners) fn({ data, origin, source });
    },
    replies() {
      return posted.map((p) => p.data);
    },
  };
}

module.exports = {
  createWindow,
  deferred,
  fakeFrame,
  fakeShell,
  json,
  memoryStorage,
  settle,
  throwingStorage,
};
