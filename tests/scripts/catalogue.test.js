"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { createWindow, deferred, fakeFrame, fakeShell, json, settle } = require("./harness");

const ORIGIN = "https://app.velto.ir";
const CATALOGUE = ORIGIN + "/app/tarnel-desktop";
const MiB = 1024 * 1024;

function fileBytes(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 7 + (i >> 11)) & 0xff;
  return bytes;
}

// A download served piece by piece. clock advances by stepMs at every read;
// holdAt makes that read wait until released or aborted.
function fakeServer({ bytes = fileBytes(1000), pieceSize = 64 * 1024, status = 200, headers = {}, noBody = false, clock, stepMs = 0, holdAt = -1 } = {}) {
  const server = { requests: [], reads: 0, held: null };
  server.fetch = (address, init) => {
    server.requests.push({ address, credentials: init.credentials, signal: init.signal });
    let offset = 0;
    const reader = {
      read() {
        const index = server.reads++;
        if (clock) clock.now += stepMs;
        const next = () => {
          if (offset >= bytes.length) return { done: true, value: undefined };
          const value = bytes.slice(offset, offset + pieceSize);
          offset += value.length;
          return { done: false, value };
        };
        if (index !== holdAt) return Promise.resolve(next());
        const gate = deferred();
        server.held = { release: () => gate.resolve(next()) };
        if (init.signal) {
          init.signal.addEventListener("abort", () => gate.reject(new Error("The operation was aborted.")));
        }
        return gate.promise;
      },
    };
    const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
    return Promise.resolve({
      status,
      headers: { get: (name) => (name.toLowerCase() in lower ? lower[name.toLowerCase()] : null) },
      body: noBody ? null : { getReader: () => reader },
    });
  };
  return server;
}

function catalogue({ href = CATALOGUE, commands = {}, server = fakeServer(), clock, abortable, shellAs = "fw" } = {}) {
  const shell = fakeShell({ velto_tarnel_install: () => ({ exit: 0, path: "/home/u/Applications/App.AppImage" }), ...commands });
  const options = { href, fetch: server.fetch, clock, abortable };
  if (shellAs === "fw") options.shell = shell;
  if (shellAs === "internals") options.internals = shell;
  const page = createWindow(options);
  page.run();
  page.posted.length = 0; // the hello sent at load is checked on its own
  return { page, shell, server };
}

async function install(setup, request) {
  setup.page.message({ veltoTarnel: 1, op: "install", key: "k1", ...request });
  await settle();
  return setup.page.replies();
}

function states(replies) {
  return replies.filter((r) => r.op === "state").map((r) => r.state);
}

function lastState(replies) {
  return json(replies.filter((r) => r.op === "state").at(-1));
}

function decodeChunks(shell) {
  return shell.named("velto_tarnel_chunk").map((c) => Buffer.from(c.args.data, "base64"));
}

test("hello: once at load, again on request, with the page's origin as target", () => {
  const shell = fakeShell();
  const page = createWindow({ href: CATALOGUE + "?lang=fa", shell });
  page.run();
  const hello = { data: { veltoTarnelReply: 1, op: "hello", ok: true }, targetOrigin: ORIGIN };
  assert.equal(json(page.posted), json([hello]));
  page.message({ veltoTarnel: 1, op: "hello" });
  assert.equal(json(page.posted), json([hello, hello]));
});

test("the bridge runs only on the catalogue panel with a framework object present", () => {
  const internals = fakeShell();
  const rows = [
    { href: CATALOGUE, globals: { __FW__: { core: fakeShell() } }, runs: true },
    { href: CATALOGUE + "/sub/page", globals: { __FW__: { core: fakeShell() } }, runs: true },
    { href: CATALOGUE, globals: { __FW_INTERNALS__: internals }, runs: true },
    { href: CATALOGUE + "x", globals: { __FW__: { core: fakeShell() } }, runs: false },
    { href: ORIGIN + "/app/carepane", globals: { __FW__: { core: fakeShell() } }, runs: false },
    { href: CATALOGUE, globals: {}, runs: false },
    { href: CATALOGUE, globals: { __FW__: { core: {} }, __FW_INTERNALS__: {} }, runs: false },
  ];
  for (const row of rows) {
    const page = createWindow({ href: row.href, globals: row.globals });
    page.run();
    assert.equal(page.posted.length, row.runs ? 1 : 0, row.href + " " + Object.keys(row.globals));
  }
});

test("requests from elsewhere or without the numeric marker are ignored", () => {
  const { page, shell } = catalogue();
  page.message({ veltoTarnel: 1, op: "hello" }, { source: fakeFrame() });
  page.message({ veltoTarnel: 1, op: "hello" }, { source: null });
  page.message({ veltoTarnel: "1", op: "hello" });
  page.message({ veltoTarnel: true, op: "hello" });
  page.message({ veltoTarnel: 1, op: "bogus" });
  page.message("hello");
  page.message(null);
  assert.equal(page.posted.length, 0);
  assert.equal(shell.calls.length, 0);
});

test("installed lists the programs, or an empty list", async () => {
  const apps = [{ name: "App", path: "/home/u/Applications/App.AppImage", version: "1.2" }];
  const rows = [
    { answer: () => apps, want: apps },
    { answer: () => null, want: [] },
    { answer: () => Promise.reject("No such file or directory (os error 2)"), want: [] },
  ];
  for (const row of rows) {
    const { page, shell } = catalogue({ commands: { velto_tarnel_installed: row.answer } });
    page.message({ veltoTarnel: 1, op: "installed", id: 7 });
    await settle();
    assert.equal(json(shell.calls), json([{ command: "velto_tarnel_installed", args: {} }]));
    assert.equal(json(page.replies()), json([{ veltoTarnelReply: 1, op: "installed", id: 7, apps: row.want }]));
  }
});

test("launch answers launched, with the error text on failure", async () => {
  const rows = [
    { request: { id: "a", path: "/home/u/Applications/App.AppImage" }, answer: () => null, want: { veltoTarnelReply: 1, op: "launched", id: "a" } },
    { request: { id: "b" }, answer: () => Promise.reject("not installed"), want: { veltoTarnelReply: 1, op: "launched", id: "b", error: "not installed" }, path: "" },
  ];
  for (const row of rows) {
    const { page, shell } = catalogue({ commands: { velto_tarnel_launch: row.answer } });
    page.message({ veltoTarnel: 1, op: "launch", ...row.request });
    await settle();
    assert.equal(json(shell.named("velto_tarnel_launch").map((c) => c.args)), json([{ path: row.path ?? row.request.path }]));
    assert.equal(json(page.replies()), json([row.want]));
  }
});

test("an install streams the file, reports each state, and installs", async () => {
  const bytes = fileBytes(300_000);
  const server = fakeServer({ bytes, headers: { "Content-Length": "300000" } });
  const setup = catalogue({ server });
  const replies = await install(setup, { url: "https://cdn.velto.ir/dl/App.AppImage?sig=a/b", size: 300_000, kind: "AppImage" });

  assert.equal(json(server.requests.map((r) => [r.address, r.credentials, Boolean(r.signal)])),
    json([["https://cdn.velto.ir/dl/App.AppImage?sig=a/b", "include", true]]));
  assert.deepEqual(setup.shell.calls.map((c) => c.command), ["velto_tarnel_begin", "velto_tarnel_chunk", "velto_tarnel_install"]);
  assert.equal(json(setup.shell.calls[0].args), json({ filename: "App.AppImage", total: 300_000 }));
  assert.equal(json(setup.shell.calls[2].args), json({ kind: "AppImage" }));
  assert.deepEqual(Buffer.concat(decodeChunks(setup.shell)), Buffer.from(bytes));

  assert.equal(json(replies), json([
    { veltoTarnelReply: 1, op: "state", key: "k1", state: "downloading" },
    { veltoTarnelReply: 1, op: "progress", key: "k1", received: 300_000, total: 300_000, rate: 0 },
    { veltoTarnelReply: 1, op: "state", key: "k1", state: "verifying" },
    { veltoTarnelReply: 1, op: "state", key: "k1", state: "installing" },
    { veltoTarnelReply: 1, op: "state", key: "k1", state: "installed", path: "/home/u/Applications/App.AppImage" },
  ]));
});

test("the install goes through the internal bridge object when the page interface is missing", async () => {
  const setup = catalogue({ shellAs: "internals" });
  const replies = await install(setup, { url: "/files/App.AppImage" });
  assert.equal(setup.server.requests[0].address, ORIGIN + "/files/App.AppImage");
  assert.deepEqual(setup.shell.calls.map((c) => c.command), ["velto_tarnel_begin", "velto_tarnel_chunk", "velto_tarnel_install"]);
  assert.deepEqual(states(replies).at(-1), "installed");
});

test("the address rule: https on the platform domain, no port, no user information", async () => {
  const rows = [
    { url: "https://other.example/App.AppImage", ok: false },
    { url: "https://app.velto.ir:8443/App.AppImage", ok: false },
    { url: "https://user@app.velto.ir/App.AppImage", ok: false },
    { url: "https://user:pw@app.velto.ir/App.AppImage", ok: false },
    { url: "http://app.velto.ir/App.AppImage", ok: false },
    { url: "https://evilvelto.ir/App.AppImage", ok: false },
    { url: "https://velto.ir.other.example/App.AppImage", ok: false },
    { url: "https://app.velto.ir.other.example/App.AppImage", ok: false },
    { url: "ftp://velto.ir/App.AppImage", ok: false },
    { url: "https://velto.ir/App.AppImage", ok: true },
    { url: "https://A-1.CDN.Velto.IR/App.AppImage", ok: true },
    { url: "https://app.velto.ir:443/App.AppImage", ok: true },
    { url: "/files/App.AppImage", ok: true },
    { url: "App.AppImage", ok: true },
  ];
  for (const row of rows) {
    const setup = catalogue();
    const replies = await install(setup, { url: row.url });
    if (row.ok) {
      assert.equal(states(replies).at(-1), "installed", row.url);
    } else {
      assert.equal(json(replies), json([{ veltoTarnelReply: 1, op: "state", key: "k1", state: "failed", reason: "not a Velto address" }]), row.url);
      assert.equal(setup.shell.calls.length, 0, row.url);
      assert.equal(setup.server.requests.length, 0, row.url);
    }
  }
});

test("the file name comes from the address", async () => {
  const rows = [
    { url: "https://cdn.velto.ir/dl/", want: "k1.exe" },
    { url: "https://cdn.velto.ir/dl/?name=x.deb", want: "k1.exe" },
    { url: "https://cdn.velto.ir/dl/My%20App_1.0.deb?t=1/2", want: "My App_1.0.deb" },
    { url: "https://cdn.velto.ir/dl/%D9%88%D9%84%D8%AA%D9%88.AppImage", want: "ولتو.AppImage" },
  ];
  for (const row of rows) {
    const setup = catalogue();
    await install(setup, { url: row.url });
    assert.equal(setup.shell.named("velto_tarnel_begin")[0].args.filename, row.want, row.url);
  }
});

test("a file name that does not percent-decode fails without leaving the page waiting", async () => {
  const setup = catalogue();
  const replies = await install(setup, { url: "https://cdn.velto.ir/dl/bad%E0%A4%A.deb" });
  assert.equal(json(replies), json([{ veltoTarnelReply: 1, op: "state", key: "k1", state: "failed", reason: "bad file name" }]));
  assert.equal(setup.shell.calls.length, 0);
  assert.equal(setup.server.requests.length, 0);
});

test("the total comes from Content-Length, else the catalogue size, else is unknown", async () => {
  const rows = [
    { headers: { "Content-Length": "1000" }, size: 5, begin: 1000, last: 1000 },
    { headers: { "Content-Length": "0" }, size: 1200, begin: 1200, last: 1200 },
    { headers: { "Content-Length": "junk" }, size: undefined, begin: null, last: 1000 },
    { headers: {}, size: 0, begin: null, last: 1000 },
    { headers: {}, size: undefined, begin: null, last: 1000 },
  ];
  for (const row of rows) {
    const setup = catalogue({ server: fakeServer({ bytes: fileBytes(1000), headers: row.headers }) });
    const replies = await install(setup, { url: "/f.AppImage", size: row.size });
    assert.equal(setup.shell.named("velto_tarnel_begin")[0].args.total, row.begin, json(row));
    const progress = replies.filter((r) => r.op === "progress");
    assert.equal(json(progress.at(-1)), json({ veltoTarnelReply: 1, op: "progress", key: "k1", received: 1000, total: row.last, rate: 0 }));
  }
});

test("progress is paced at 500 ms with the rate since the last report", async () => {
  const clock = { now: 10_000 };
  // 10 pieces of 1000 bytes, 250 ms apart; no total known. The first report
  // counts from the response, and 500 ms exactly is enough.
  const server = fakeServer({ bytes: fileBytes(10_000), pieceSize: 1000, clock, stepMs: 250 });
  const setup = catalogue({ server, clock });
  const replies = await install(setup, { url: "/f.AppImage" });
  const progress = replies.filter((r) => r.op === "progress").map((r) => [r.received, r.total, r.rate]);
  assert.equal(json(progress), json([
    [2000, 0, 4000], [4000, 0, 4000], [6000, 0, 4000], [8000, 0, 4000], [10_000, 0, 4000], [10_000, 10_000, 0],
  ]));
});

test("a 5 MiB file in small pieces reaches the shell in three staged pieces", async () => {
  const bytes = fileBytes(5 * MiB);
  const server = fakeServer({ bytes, pieceSize: 100_000 });
  const setup = catalogue({ server });
  await install(setup, { url: "/f.AppImage", size: 5 * MiB });
  const chunks = decodeChunks(setup.shell);
  assert.deepEqual(chunks.map((c) => c.length), [2_100_000, 2_100_000, 5 * MiB - 4_200_000]);
  assert.ok(Buffer.concat(chunks).equals(Buffer.from(bytes)));
  for (const call of setup.shell.named("velto_tarnel_chunk")) {
    assert.match(call.args.data, /^[A-Za-z0-9+/]*={0,2}$/);
  }
});

test("a staged piece is handed over before the body is read on", async () => {
  const firstChunk = deferred();
  let chunkCalls = 0;
  const server = fakeServer({ bytes: fileBytes(3 * MiB), pieceSize: MiB });
  const setup = catalogue({ server, commands: { velto_tarnel_chunk: () => (++chunkCalls === 1 ? firstChunk.promise : null) } });
  setup.page.message({ veltoTarnel: 1, op: "install", key: "k1", url: "/f.AppImage" });
  await settle();
  assert.equal(server.reads, 2);
  assert.equal(setup.shell.named("velto_tarnel_chunk").length, 1);
  firstChunk.resolve(null);
  await settle();
  assert.equal(states(setup.page.replies()).at(-1), "installed");
  assert.equal(server.reads, 4);
});

test("the catalogue size allows 4096 bytes of difference", async () => {
  const rows = [
    { received: 1_004_096, state: "installed" },
    { received: 995_904, state: "installed" },
    { received: 1_004_097, state: "failed", reason: "size differs from the catalogue" },
    { received: 995_903, state: "failed", reason: "size differs from the catalogue" },
  ];
  for (const row of rows) {
    const setup = catalogue({ server: fakeServer({ bytes: fileBytes(row.received) }) });
    const replies = await install(setup, { url: "/f.AppImage", size: 1_000_000 });
    assert.equal(states(replies).at(-1), row.state, String(row.received));
    if (row.reason) {
      assert.equal(replies.filter((r) => r.op === "state").at(-1).reason, row.reason);
      assert.deepEqual(setup.shell.calls.map((c) => c.command).slice(-1), ["velto_tarnel_cancel"]);
      assert.equal(setup.shell.named("velto_tarnel_install").length, 0);
    }
  }
});

test("a cancel during the download ends cancelled with one cancel command", async () => {
  const rows = [
    { abortable: true, reason: "The operation was aborted." },
    // Without abortable downloads the read loop notices the flag itself.
    { abortable: false, reason: "cancelled" },
  ];
  for (const row of rows) {
    const server = fakeServer({ bytes: fileBytes(4 * MiB), pieceSize: MiB, holdAt: 2 });
    const setup = catalogue({ server, abortable: row.abortable });
    setup.page.message({ veltoTarnel: 1, op: "install", key: "k1", url: "/f.AppImage" });
    await settle();
    setup.page.message({ veltoTarnel: 1, op: "cancel", key: "other" });
    await settle();
    assert.deepEqual(states(setup.page.replies()), ["downloading"], "an unknown key cancels nothing");

    setup.page.message({ veltoTarnel: 1, op: "cancel", key: "k1" });
    if (!row.abortable) server.held.release();
    await settle();
    assert.equal(lastState(setup.page.replies()), json({ veltoTarnelReply: 1, op: "state", key: "k1", state: "cancelled", reason: row.reason }));
    assert.equal(setup.shell.named("velto_tarnel_cancel").length, 1);
    assert.equal(setup.shell.named("velto_tarnel_install").length, 0);
  }
});

test("a second install with a running key takes its record; the first ending leaves it", async () => {
  const first = fakeServer({ holdAt: 0 });
  const second = fakeServer({ holdAt: 0 });
  const server = { fetch: (address, init) => (address.endsWith("/a.AppImage") ? first : second).fetch(address, init) };
  const setup = catalogue({ server });
  setup.page.message({ veltoTarnel: 1, op: "install", key: "k1", url: "/a.AppImage" });
  await settle();
  setup.page.message({ veltoTarnel: 1, op: "install", key: "k1", url: "/b.AppImage" });
  await settle();

  first.held.release();
  await settle();
  assert.equal(states(setup.page.replies()).at(-1), "installed");

  // The cancel still finds the second install, not the finished first one.
  setup.page.message({ veltoTarnel: 1, op: "cancel", key: "k1" });
  await settle();
  assert.deepEqual(states(setup.page.replies()),
    ["downloading", "downloading", "verifying", "installing", "installed", "cancelled"]);
  assert.equal(first.requests[0].signal.aborted, false);
  assert.equal(second.requests[0].signal.aborted, true);
});

test("failures end in a failed state with the reason, after the cancel command", async () => {
  const rows = [
    { name: "not found", server: { status: 404 }, reason: "download 404", begun: false },
    { name: "redirect", server: { status: 302 }, reason: "download 302", begun: false },
    { name: "no body", server: { noBody: true }, reason: "download 200", begun: false },
    { name: "fetch fails", fetchError: new TypeError("Load failed"), reason: "Load failed", begun: false },
    { name: "begin refused", commands: { velto_tarnel_begin: () => Promise.reject("bad installer name") }, reason: "bad installer name", begun: true },
    { name: "chunk refused", commands: { velto_tarnel_chunk: () => Promise.reject("no download in progress") }, reason: "no download in progress", begun: true },
    { name: "install refused", commands: { velto_tarnel_install: () => Promise.reject("unsupported installer kind") }, reason: "unsupported installer kind", begun: true },
  ];
  for (const row of rows) {
    const server = fakeServer(row.server);
    if (row.fetchError) server.fetch = () => Promise.reject(row.fetchError);
    const setup = catalogue({ server, commands: row.commands });
    const replies = await install(setup, { url: "/f.AppImage" });
    assert.equal(lastState(replies), json({ veltoTarnelReply: 1, op: "state", key: "k1", state: "failed", reason: row.reason }), row.name);
    assert.equal(setup.shell.calls.at(-1).command, "velto_tarnel_cancel", row.name);
    assert.equal(setup.shell.named("velto_tarnel_cancel").length, 1, row.name);
    assert.equal(setup.shell.named("velto_tarnel_begin").length, row.begun ? 1 : 0, row.name);
  }
});

test("the installer's answer decides installed or failed", async () => {
  const rows = [
    { answer: { exit: 0, path: null }, want: { state: "installed", path: "" } },
    { answer: { exit: 0 }, want: { state: "installed", path: "" } },
    { answer: { exit: 100, path: null }, want: { state: "failed", reason: "installer exit 100" } },
    { answer: { exit: "0" }, want: { state: "failed", reason: "installer exit 0" } },
    { answer: null, want: { state: "failed", reason: "installer exit ?" } },
  ];
  for (const row of rows) {
    const setup = catalogue({ commands: { velto_tarnel_install: () => row.answer } });
    const replies = await install(setup, { url: "/f.deb", kind: "" });
    assert.equal(json(setup.shell.named("velto_tarnel_install")[0].args), json({ kind: null }));
    assert.equal(lastState(replies), json({ veltoTarnelReply: 1, op: "state", key: "k1", ...row.want }), json(row.answer));
    assert.equal(setup.shell.named("velto_tarnel_cancel").length, 0);
  }
});

test("a shell gone from the page fails the install with no shell", async () => {
  const setup = catalogue();
  delete setup.page.win.__FW__;
  const replies = await install(setup, { url: "/f.AppImage" });
  assert.equal(lastState(replies), json({ veltoTarnelReply: 1, op: "state", key: "k1", state: "failed", reason: "no shell" }));
  assert.equal(setup.server.requests.length, 1);
});
