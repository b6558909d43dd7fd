"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { createWindow, deferred, fakeFrame, fakeShell, json, settle } = require("./harness");

const PLATFORM = "https://app.velto.ir";

function speechWindow({ available = true, href = PLATFORM + "/app/carepane" } = {}) {
  const shell = fakeShell({ tts_available: () => available });
  const page = createWindow({ href, shell });
  page.run();
  return { page, shell };
}

test("install flags are set once per document", () => {
  const { page } = speechWindow();
  assert.equal(page.win.__VELTO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.win.__VELTO_DESKTOP__, true);

  // A second run in the same document must not add a second listener.
  page.run();
  const frame = fakeFrame();
  page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: frame });
  return settle().then(() => assert.equal(frame.posted.length, 1));
});

test("the first ping is answered only after the probe, a ping during the probe never", async () => {
  const probe = deferred();
  const shell = fakeShell({ tts_available: () => probe.promise });
  const page = createWindow({ shell });
  page.run();

  const first = fakeFrame();
  const second = fakeFrame();
  page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: first });
  page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: second });
  await settle();
  assert.equal(first.posted.length, 0);

  probe.resolve(true);
  await settle();
  assert.equal(json(first.posted), json([{ data: { type: "velto.tts.pong" }, targetOrigin: PLATFORM }]));
  assert.equal(second.posted.length, 0);

  // Later pings use the stored answer, without asking again.
  page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: second });
  assert.equal(second.posted.length, 1);
  assert.equal(shell.named("tts_available").length, 1);
});

test("a pong goes to the window itself when the event has no source, with * for a null origin", async () => {
  const { page } = speechWindow({ href: "about:blank" });
  page.message({ type: "velto.tts.ping" }, { origin: "null", source: null });
  await settle();
  assert.equal(json(page.posted), json([{ data: { type: "velto.tts.pong" }, targetOrigin: "*" }]));
});

test("speech unavailable: no pong, no speech, no second probe", async () => {
  for (const answer of [() => false, () => Promise.reject("which failed")]) {
    const shell = fakeShell({ tts_available: answer });
    const page = createWindow({ shell });
    page.run();
    const frame = fakeFrame();
    page.message({ type: "velto.tts.speak", text: "salam" }, { origin: PLATFORM });
    page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: frame });
    await settle();
    page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: frame });
    page.message({ type: "velto.tts.stop" }, { origin: PLATFORM });
    await settle();
    assert.equal(frame.posted.length, 0);
    assert.deepEqual(shell.calls.map((c) => c.command), ["tts_available"]);
  }
});

test("without the framework interface, or when it throws, speech is unavailable", async () => {
  const throwing = { invoke: () => { throw new Error("bridge down"); } };
  for (const globals of [{}, { __FW__: {} }, { __FW__: { core: throwing } }]) {
    const page = createWindow({ globals });
    page.run();
    const frame = fakeFrame();
    page.message({ type: "velto.tts.ping" }, { origin: PLATFORM, source: frame });
    await settle();
    assert.equal(frame.posted.length, 0);
  }
});

test("speak: text is cut to 400 code units, then trimmed; lang and rate defaults", async () => {
  const long = "  " + "x".repeat(397) + " " + "y".repeat(100);
  const rows = [
    { name: "cut then trim", msg: { text: long }, want: { text: "x".repeat(397), lang: "fa-IR", rate: 1 } },
    { name: "cut counts UTF-16 units", msg: { text: "\u{1F600}".repeat(250) }, want: { text: "\u{1F600}".repeat(200), lang: "fa-IR", rate: 1 } },
    { name: "cut keeps surrogate pairs whole", msg: { text: "a" + "\u{1F600}".repeat(250) }, want: { text: "a" + "\u{1F600}".repeat(199), lang: "fa-IR", rate: 1 } },
    { name: "only spaces", msg: { text: "   \n\t " }, want: null },
    { name: "text not a string", msg: { text: 42 }, want: null },
    { name: "empty lang kept", msg: { text: "hi", lang: "" }, want: { text: "hi", lang: "", rate: 1 } },
    { name: "lang kept", msg: { text: "hi", lang: "en-US" }, want: { text: "hi", lang: "en-US", rate: 1 } },
    { name: "lang not a string", msg: { text: "hi", lang: 5 }, want: { text: "hi", lang: "fa-IR", rate: 1 } },
    { name: "rate 0", msg: { text: "hi", rate: 0 }, want: { text: "hi", lang: "fa-IR", rate: 1 } },
    { name: "rate 3", msg: { text: "hi", rate: 3 }, want: { text: "hi", lang: "fa-IR", rate: 1 } },
    { name: "rate as text", msg: { text: "hi", rate: "1.5" }, want: { text: "hi", lang: "fa-IR", rate: 1 } },
    { name: "rate NaN", msg: { text: "hi", rate: NaN }, want: { text: "hi", lang: "fa-IR", rate: 1 } },
    { name: "rate 2", msg: { text: "hi", rate: 2 }, want: { text: "hi", lang: "fa-IR", rate: 2 } },
    { name: "rate 0.5", msg: { text: "hi", rate: 0.5 }, want: { text: "hi", lang: "fa-IR", rate: 0.5 } },
  ];
  for (const row of rows) {
    const { page, shell } = speechWindow();
    page.message({ type: "velto.tts.speak", ...row.msg }, { origin: PLATFORM });
    await settle();
    const spoken = shell.named("tts_speak").map((c) => c.args);
    assert.equal(json(spoken), json(row.want ? [row.want] : []), row.name);
    if (!row.want) assert.equal(shell.calls.length, 0, row.name + ": no probe for nothing to say");
  }
});

test("only trusted origins are heard", async () => {
  const rows = [
    { origin: PLATFORM, trusted: true },
    { origin: "https://velto.ir", trusted: true },
    { origin: "https://x.y.velto.ir", trusted: true },
    { origin: "http://localhost:8080", trusted: true },
    { origin: "http://127.0.0.1:3000", trusted: true },
    { origin: "https://other.example", trusted: false },
    { origin: "https://evilvelto.ir", trusted: false },
    { origin: "https://velto.ir.other.example", trusted: false },
    { origin: "null", trusted: false },
    { origin: "", trusted: false },
  ];
  for (const row of rows) {
    const { page, shell } = speechWindow();
    page.message({ type: "velto.tts.speak", text: "hi" }, { origin: row.origin });
    await settle();
    assert.equal(shell.named("tts_speak").length, row.trusted ? 1 : 0, row.origin);
  }

  // The page's own origin is trusted whatever its host.
  const { page, shell } = speechWindow({ href: "http://example.test/panel" });
  page.message({ type: "velto.tts.speak", text: "hi" }, { origin: "http://example.test" });
  await settle();
  assert.equal(shell.named("tts_speak").length, 1);
});

test("messages that are not speech messages are ignored", async () => {
  const { page, shell } = speechWindow();
  for (const data of [null, "velto.tts.ping", 7, {}, { type: 1 }, { type: "other.tts.ping" }, { type: "velto.tts.unknown" }]) {
    page.message(data, { origin: PLATFORM });
  }
  await settle();
  assert.equal(shell.calls.length, 0);
  assert.equal(page.posted.length, 0);
});

test("stop calls nothing before a probe, and tts_stop once speech is known to work", async () => {
  const { page, shell } = speechWindow();
  page.message({ type: "velto.tts.stop" }, { origin: PLATFORM });
  await settle();
  assert.equal(shell.calls.length, 0);

  page.message({ type: "velto.tts.ping" }, { origin: PLATFORM });
  await settle();
  page.message({ type: "velto.tts.stop" }, { origin: PLATFORM });
  await settle();
  assert.equal(json(shell.calls.map((c) => [c.command, c.args])), json([["tts_available", {}], ["tts_stop", {}]]));
});

test("a failing speak command stays inside the script", async () => {
  const shell = fakeShell({ tts_available: () => true, tts_speak: () => Promise.reject("no tts backend") });
  const page = createWindow({ shell });
  page.run();
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  page.message({ type: "velto.tts.speak", text: "hi" }, { origin: PLATFORM });
  await settle();
  await settle();
  process.off("unhandledRejection", onUnhandled);
  assert.equal(shell.named("tts_speak").length, 1);
  assert.deepEqual(unhandled, []);
});
