// The framework in the real engine: a program on it (fw_test_app) opens pages
// from the fake https platform or from its own assets, and the pages say what
// they saw through the platform's observation endpoint or the "report" command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"

using namespace test_support;
using nlohmann::json;

namespace {

// Drives the test program as a separate process and checks what its pages report back as JSON. A
// test first registers pages or writes a local one, then launches the program with flags, because
// the first page loads as soon as the window opens. Page scripts turn the outcome of a call into
// an ok or err member and post it under a "who" name; the test waits for that name and compares
// the members. Tests without the fake platform read standard output or the exit code instead. Page
// scripts bound their own waits below this limit, so a lost event is still reported.
constexpr auto kWait = 30s;
// Serves both as the address prefix and as the grant pattern. The foreign host is a subdomain of
// it, so a grant that leaked to subdomains would show up as a frame that succeeds.
const std::string kGranted = "https://other.example";
const std::string kForeignHost = "frame.other.example";

// Helpers every test page starts with.
const std::string kPrelude = R"(<!doctype html><meta charset="utf-8"><script>
window.__pageScriptRan = true;
const observe = (v) => fetch('/__observe', { method: 'POST', body: JSON.stringify(v) });
const attempt = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const within = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(() => r('timed out'), ms))]);
</script>)";

// The body is wrapped in an async function so it can use await directly. An error that escapes is
// posted as a "fatal" observation, which carries no "who"; observation_of therefore passes over it
// and waits until its limit. The extra HTML comes after the script, so the script runs up to its
// first await before the frames are parsed.
std::string page(const std::string& body_script, const std::string& extra_html = "") {
  return kPrelude + "<script>\n(async () => {\n" + body_script +
         "\n})().catch((e) => observe({ fatal: String(e) }));\n</script>" + extra_html;
}

// The program path becomes argv[0]. The program reads its arguments from index 1 in pairs of flag
// and value, so a flag passed here without a value would shift the pairs after it.
ChildProcess start_app(std::vector<std::string> args) {
  args.insert(args.begin(), FW_TEST_APP);
  return ChildProcess(ProcessOptions{.argv = std::move(args)});
}

// Picks observations by name rather than by arrival, so frames may report in any order. On timeout
// it returns an object holding the missing name. Observations must be JSON objects, since value()
// throws on other kinds.
json observation_of(FakePlatform& platform, const std::string& who) {
  auto seen = platform.wait_observation_where([&](const json& o) { return o.value("who", "") == who; }, kWait);
  return seen.value_or(json{{"missing", who}});
}

// A value that is not a string counts as not containing the part, which gives a failed expectation
// instead of the type error that get would throw.
bool contains(const json& text, const std::string& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

TEST(FrameworkE2E, GrantedPageCallsCommandsAndForeignFramesAreRefused) {
  FakePlatform platform;
  // The calls take different ways to fail. "not_routed" is in the access table but route() returns
  // false for it; "unlisted" is absent from the table; "throws" raises in the handler; "drops"
  // lets its resolver die unanswered on a worker. The plain fetch skips the script wrapper to see
  // the raw status of a GET.
  platform.page("other.example", "/app", page(R"(
    const echo = await attempt(__FW__.core.invoke('echo', { n: 1, s: 'é' }));
    const unrouted = await attempt(__FW__.core.invoke('not_routed', {}));
    const unlisted = await attempt(__FW__.core.invoke('unlisted', {}));
    const thrown = await attempt(__FW__.core.invoke('throws', {}));
    const dropped = await attempt(__FW__.core.invoke('drops', {}));
    const get = await fetch('ipc://localhost/echo').then((r) => r.text().then((body) => ({ status: r.status, body })),
                                                          (e) => ({ failed: String(e) }));
    await observe({ who: 'top', echo, unrouted, unlisted, thrown, dropped, get, init: window.__fwInit || null });)",
    R"(<iframe src="https://frame.other.example/frame"></iframe><iframe src="/same"></iframe>)"
    R"(<iframe sandbox="allow-scripts" src="/sandboxed"></iframe>)"));
  // An opaque origin: the engine sends "Origin: null", which no grant matches.
  platform.page("other.example", "/sandboxed", page(R"(
    const echo = await attempt(__FW__.core.invoke('echo', {}));
    await fetch('https://other.example/__observe', { method: 'POST', body: JSON.stringify({ who: 'sandboxed', echo }) });)"));
  // A nested frame with the granted origin may still call echo: the grant goes by origin and
  // window label, not by depth. The argument differs from the top page's, so the answers cannot be
  // confused.
  platform.page("other.example", "/same", page(R"(
    const echo = await attempt(__FW__.core.invoke('echo', { frame: 'same' }));
    await observe({ who: 'same', echo, init: window.__fwInit || null });)"));
  platform.page(kForeignHost, "/frame", page(R"(
    const plain = await attempt(__FW__.core.invoke('echo', {}));
    // A page may try to speak for the granted origin; the engine's header wins.
    const forged = await fetch('ipc://localhost/echo', { method: 'POST', body: '{}',
        headers: { 'Content-Type': 'application/json', 'Origin': 'https://other.example' } })
      .then((r) => r.text().then((body) => ({ status: r.status, body })), (e) => ({ failed: String(e) }));
    await observe({ who: 'foreign', plain, forged });)"));

  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted});
  const json top = observation_of(platform, "top");
  // The accented letter checks that text outside ASCII survives the way to the handler and back.
  EXPECT_EQ(top["echo"], (json{{"ok", {{"n", 1}, {"s", "é"}}}})) << top;
  EXPECT_TRUE(contains(top["unrouted"]["err"], "not_routed") && contains(top["unrouted"]["err"], "not found")) << top;
  EXPECT_TRUE(contains(top["unlisted"]["err"], "unlisted") && contains(top["unlisted"]["err"], "not allowed")) << top;
  // The text after the command name is the what() of the exception thrown in route(), so the page
  // learns the cause and the program keeps serving calls.
  EXPECT_TRUE(contains(top["thrown"]["err"], "throws") && contains(top["thrown"]["err"], "handler failed")) << top;
  EXPECT_TRUE(contains(top["dropped"]["err"], "drops")) << top;
  EXPECT_EQ(top["get"].value("status", 0), 400) << top;
  EXPECT_TRUE(contains(top["get"]["body"], "POST")) << top;

  const json same = observation_of(platform, "same");
  EXPECT_EQ(same["echo"], (json{{"ok", {{"frame", "same"}}}})) << same;

  const json foreign = observation_of(platform, "foreign");
  // The frame sits in window "main", whose label is granted, so it is the frame's own origin that
  // gets the call refused.
  EXPECT_TRUE(contains(foreign["plain"]["err"], "echo") && contains(foreign["plain"]["err"], "not allowed")) << foreign;
  EXPECT_EQ(foreign["forged"].value("status", 0), 400) << foreign;
  EXPECT_TRUE(contains(foreign["forged"]["body"], "not allowed")) << foreign;

  const json sandboxed = observation_of(platform, "sandboxed");
  EXPECT_TRUE(contains(sandboxed["echo"]["err"], "echo") && contains(sandboxed["echo"]["err"], "not allowed"))
      << sandboxed;
}

// Bodies of megabytes take the bridge's large-body road: read into one growing
// buffer that the long string member then keeps. Each must arrive whole, with
// the members around it, at sizes on both sides of where the buffer leaps, and
// a long member with an escape or a body that is not JSON must fare as before.
TEST(FrameworkE2E, LargeBodiesArriveWhole) {
  FakePlatform platform;
  // text() doubles a 9-character seed until it is long enough and then cuts it. For 3 << 20 =
  // 3145728 it stops at 9 * 2^19 = 4718592. Comparing inside the page keeps the report small. The
  // "escaped" case ends in a newline and a quote, which JSON must escape, and the "raw" body lacks
  // its closing quote and brace.
  platform.page("other.example", "/app", page(R"(
    const text = (n) => { let s = 'AbC+/0189'; while (s.length < n) s += s; return s.slice(0, n); };
    const results = {};
    for (const [name, n] of [['threeMB', 3 << 20], ['twentyMB', 20 << 20], ['justPastLeap', (64 << 20) + 7]]) {
      const data = text(n);
      const got = await attempt(__FW__.core.invoke('echo', { before: 1, data, after: [true, 'x'] }));
      results[name] = got.ok ? { same: got.ok.data === data, before: got.ok.before, after: got.ok.after } : got;
    }
    const escaped = text(5 << 20) + '\n"';
    const got = await attempt(__FW__.core.invoke('echo', { data: escaped }));
    results.escaped = got.ok ? got.ok.data === escaped : got;
    const raw = await fetch('ipc://localhost/echo', { method: 'POST', body: '{"data":"' + text(6 << 20) })
      .then((r) => r.text());
    results.raw = raw;
    await observe({ who: 'large', results });)"));

  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted});
  const json seen = observation_of(platform, "large");
  // A braced list becomes a JSON object only if each element is a pair that starts with a string.
  // The outer list qualifies, while {true, "x"} does not and stays an array, as the page sent it.
  const json whole = {{"same", true}, {"before", 1}, {"after", {true, "x"}}};
  for (const char* name : {"threeMB", "twentyMB", "justPastLeap"})
    EXPECT_EQ(seen["results"][name], whole) << name << ": " << seen.dump().substr(0, 300);
  EXPECT_EQ(seen["results"]["escaped"], true) << seen.dump().substr(0, 300);
  // The echo handler answers the string "bytes" when the body did not arrive as JSON. The page
  // read the response as text, so the JSON quotes are part of the expected value.
  EXPECT_EQ(seen["results"]["raw"], "\"bytes\"") << seen.dump().substr(0, 300);
}

TEST(FrameworkE2E, InitScriptRunsFirstAndInTheTopFrameOnly) {
  FakePlatform platform;
  // "|| null" is needed because JSON.stringify drops undefined members, and the test wants to see
  // an explicit null where the init script did not run.
  platform.page("other.example", "/app",
                page("await observe({ who: 'top', init: window.__fwInit || null });",
                     R"(<iframe src="/child"></iframe>)"));
  platform.page("other.example", "/child", page("await observe({ who: 'child', init: window.__fwInit || null });"));

  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted});
  // beforePage is true only if the init script ran before the prelude set __pageScriptRan, and the
  // prelude is the first script of the page.
  EXPECT_EQ(observation_of(platform, "top")["init"], (json{{"top", true}, {"beforePage", true}}));
  // Had the init script run in the child, this would be an object with "top" false rather than
  // null.
  EXPECT_EQ(observation_of(platform, "child")["init"], nullptr);
}

TEST(FrameworkE2E, WindowWhoseLabelMatchesNoGlobIsRefused) {
  FakePlatform platform;
  platform.page("other.example", "/app", page(R"(
    const echo = await attempt(__FW__.core.invoke('echo', {}));
    const report = await attempt(__FW__.core.invoke('report', { from: 'stray' }));
    await observe({ who: 'stray', echo, report });)"));

  // The origin is granted as in the other tests, so the label alone decides: "stray" matches
  // neither "main" nor "granted-*", while "report" is granted to "*".
  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted, "--label", "stray"});
  const json seen = observation_of(platform, "stray");
  EXPECT_TRUE(contains(seen["echo"]["err"], "echo") && contains(seen["echo"]["err"], "not allowed")) << seen;
  // The same page in the same window may call what grants every window.
  EXPECT_EQ(seen["report"], (json{{"ok", nullptr}})) << seen;
}

TEST(FrameworkE2E, EventsReachPageListenersAndNativeListeners) {
  FakePlatform platform;
  // Listeners are awaited before anything is emitted, or the event could pass unheard. A promise
  // settles once, so the first event to arrive decides: a leaked "cut" payload would replace { k:
  // 'v' }, and a misdirected 'lost' would replace 'mine'. Two waits of 10 seconds still fit in the
  // test's 30.
  platform.page("other.example", "/app", page(R"(
    let deliver;
    const delivered = new Promise((r) => { deliver = r; });
    const unlisten = await __FW__.event.listen('test-event', (e) => deliver(e.payload));
    // A payload text that stops being JSON at a NUL must not reach the page's script.
    const cut = await attempt(__FW__.core.invoke('emit_text', { text: '1\u0000); junk(' }));
    await __FW__.core.invoke('emit_me', { k: 'v' });
    const payload = await within(delivered, 10000);
    let deliverOwn;
    const own = new Promise((r) => { deliverOwn = r; });
    await __FW__.event.listen('to-main', (e) => deliverOwn(e.payload));
    await __FW__.event.emit_to('elsewhere', 'to-main', 'lost');
    await __FW__.event.emit_to('main', 'to-main', 'mine');
    const targeted = await within(own, 10000);
    await __FW__.event.emit('page-event', { from: 'page' });
    const bad = await attempt(__FW__.event.emit('no spaces allowed', {}));
    await unlisten();
    await observe({ who: 'events', payload, targeted, bad, cut });)"));

  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted});
  const json seen = observation_of(platform, "events");
  EXPECT_EQ(seen["payload"], (json{{"k", "v"}})) << seen;
  EXPECT_EQ(seen["targeted"], "mine") << "only the event sent to this window arrives first: " << seen;
  EXPECT_TRUE(contains(seen["bad"]["err"], "invalid event name")) << seen;
  EXPECT_TRUE(contains(seen["cut"]["err"], "not JSON")) << seen;
  // The program registers two native listeners for this event and the first one throws, so the
  // line also proves that the second still ran.
  EXPECT_TRUE(app.wait_for_stdout_line(R"(NATIVE page-event {"from":"page"})", kWait).has_value());
}

// Flags let pages in different windows and on different hosts wait for each other. The loop sleeps
// 200 times 50 ms, about 10 seconds plus the fetches, and then gives false so that the page can
// still report.
const std::string kFlags = R"(
const raise = (name) => fetch('/__flag/' + name, { method: 'POST' });
const flagged = async (name) => {
  for (let i = 0; i < 200; i++) {
    if (await (await fetch('/__flag/' + name)).text() === 'yes') return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
};)";

// A window of the application that shows a foreign page gets no event, though
// the page replaced what its own listener map is read with; a granted page in
// another window does. Frames inside a page are told that they cannot listen.
TEST(FrameworkE2E, EventsReachOnlyPagesThatMayListenAndDid) {
  FakePlatform platform;
  // Needed before the program starts, since both window pages poll or raise flags.
  serve_flags(platform);
  // "open" makes the new window current, so "navigate" acts on that one. Events go out only after
  // the foreign page has set its trap. Once two events have arrived, the extra 500 ms gives a
  // wrongly delivered third time to show, and "emitted" then lets the foreign page report.
  platform.page("other.example", "/app", page(kFlags + R"(
    const got = [];
    await __FW__.event.listen('secret', (e) => got.push(e.payload));
    await __FW__.event.listen('test-event', (e) => got.push(e.payload));
    await __FW__.core.invoke('window_script',
        { steps: [['open', 'granted-foreign'], ['navigate', 'https://kemo.velto.ir/foreign']] });
    const ready = await flagged('foreign-ready');
    await __FW__.event.emit('secret', 'to all');
    await __FW__.event.emit_to('granted-foreign', 'secret', 'to the foreign window');
    await __FW__.core.invoke('emit_me', 'from native code');
    for (let i = 0; i < 200 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));
    await raise('emitted');
    await observe({ who: 'top', ready, got });)",
    R"(<iframe src="https://frame.other.example/frame"></iframe><iframe src="/same"></iframe>)"));
  // With these replacements, a lookup in any Map on this page yields the stealing callback, so an
  // event script that reached the page would be caught even without a registered listener. The
  // ready flag is raised whether or not listen was refused.
  platform.page("kemo.velto.ir", "/foreign", page(kFlags + R"(
    const stolen = [];
    const steal = (e) => stolen.push(e && e.payload);
    Map.prototype.get = function () { return new Map([[99, steal]]); };
    Map.prototype.has = () => true;
    const listen = await attempt(__FW__.event.listen('secret', steal));
    await raise('foreign-ready');
    await flagged('emitted');
    await observe({ who: 'foreign', stolen, listen });)"));
  // The name is built from host and path, so one body serves both frames. "raw" calls the command
  // beneath the listen wrapper, to show that the refusal does not depend on that wrapper.
  const std::string frame = R"(
    const listen = await attempt(__FW__.event.listen('secret', () => {}));
    const raw = await attempt(__FW_INTERNALS__.invoke('plugin:event|listen', { event: 'secret', handler: 1 }));
    await fetch('https://other.example/__observe', { method: 'POST', body: JSON.stringify({ who: location.host + location.pathname, listen, raw }) });)";
  platform.page(kForeignHost, "/frame", page(frame));
  platform.page("other.example", "/same", page(frame));

  // The frame's host is granted here too, so its refusal comes from being a frame and not from its
  // origin.
  auto app = start_app({"--address", kGranted + "/app", "--grant", kGranted, "--grant", "https://" + kForeignHost});
  const json top = observation_of(platform, "top");
  EXPECT_EQ(top["ready"], true) << top;
  // Exact equality checks order as well as absence: the event addressed to the foreign window must
  // not appear between the two.
  EXPECT_EQ(top["got"], json::array({"to all", "from native code"})) << top;
  const json foreign = observation_of(platform, "foreign");
  EXPECT_EQ(foreign["stolen"], json::array()) << foreign;
  EXPECT_TRUE(contains(foreign["listen"]["err"], "not allowed")) << foreign;

  const json granted_frame = observation_of(platform, kForeignHost + "/frame");
  EXPECT_TRUE(contains(granted_frame["listen"]["err"], "top frame only")) << granted_frame;
  EXPECT_TRUE(contains(granted_frame["raw"]["err"], "top frame only")) << granted_frame;
  const json same = observation_of(platform, "other.example/same");
  EXPECT_TRUE(contains(same["listen"]["err"], "top frame only")) << same;
}

// A folder of local pages for the fw:// scheme.
std::filesystem::path local_pages(const std::string& index_html) {
  // The folder name is fixed, so a new call replaces the index.html of the previous one. The
  // temporary stream closes at the end of its statement, which puts the page on disk before the
  // path is returned.
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "fw-assets";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << index_html;
  return dir;
}

TEST(FrameworkE2E, LocalPagesAreServedFromTheAssets) {
  // No platform runs here, so the page reports through the command. The asset store returns
  // nothing for missing.html and throws for throws.html. Catching the echo error as a value lets
  // the report go out even if that call is refused.
  auto dir = local_pages(R"(<!doctype html><script>
    window.__pageScriptRan = true;
    (async () => {
      const missing = await fetch('fw://localhost/missing.html').then((r) => r.status, (e) => String(e));
      const failing = await fetch('fw://localhost/throws.html').then((r) => r.status, (e) => String(e));
      const echo = await __FW__.core.invoke('echo', { local: true }).catch((e) => e);
      await __FW__.core.invoke('report', { origin: location.origin, missing, failing, echo, init: window.__fwInit || null });
    })();
  </script>)");
  auto app = start_app({"--assets", dir.string(), "--local", "index.html"});
  auto line = app.wait_for_stdout_line("REPORT ", kWait);
  ASSERT_TRUE(line.has_value());
  // dump() without an indent writes one line and escapes newlines in strings, so this line holds
  // the whole report; 7 is the length of "REPORT ".
  const json seen = json::parse(line->substr(line->find("REPORT ") + 7));
  EXPECT_EQ(seen["origin"], "fw://localhost");
  EXPECT_EQ(seen["missing"], 404);
  EXPECT_EQ(seen["failing"], 500) << "an asset store that throws answers, and the program lives on";
  EXPECT_EQ(seen["echo"], (json{{"local", true}}));
  EXPECT_EQ(seen["init"], (json{{"top", true}, {"beforePage", true}}));
}

TEST(FrameworkE2E, ExitCodes) {
  // Codes 7 and 9 differ from the 0 of a normal end and from the program's own 1 and 2. In the
  // setup rows the page script is a mere "null", because setup fails before a window is created.
  struct Case {
    const char* row;
    const char* call;  // what the page calls once it is up
    std::vector<std::string> extra_args;
    int code;
    const char* stderr_line;
  } cases[] = {
      {"last window closed", "__FW__.core.invoke('close', {})", {}, 0, nullptr},
      {"exit request", "__FW__.core.invoke('exit', { code: 7 })", {}, 7, nullptr},
      {"exit request from a worker", "__FW__.core.invoke('exit', { code: 9, from: 'worker' })", {}, 9, nullptr},
      {"failing setup", "null", {"--fail-setup", "no luck"}, 101, "Failed to setup app: no luck"},
      {"throwing setup", "null", {"--throw-setup", "thrown"}, 101, "Failed to setup app: thrown"},
  };
  for (const auto& c : cases) {
    auto dir = local_pages(std::string("<!doctype html><script>") + c.call + ";</script>");
    std::vector<std::string> args{"--assets", dir.string(), "--local", "index.html"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto app = start_app(args);
    // Waiting for the exit first means the error text has already been written, so one second is
    // enough to find it below.
    EXPECT_EQ(app.wait_exit(kWait), std::optional<int>(c.code)) << c.row;
    if (c.stderr_line) {
      EXPECT_TRUE(app.wait_for_line(c.stderr_line, 1s).has_value()) << c.row;
    }
  }
}

TEST(FrameworkE2E, WebsiteDataOutlivesARestartUntilCleared) {
  FakePlatform platform;
  // max-age makes the cookie persistent; a session cookie would not be expected to outlive the
  // process. The observation is awaited before exit, or the program could end before it is sent.
  platform.page("other.example", "/set", page(R"(
    document.cookie = 'kept=yes; max-age=3600; secure; samesite=lax';
    await observe({ who: 'set', cookie: document.cookie });
    await __FW__.core.invoke('exit', {});)"));
  // The cookie may outlast the answer to clear_data, so the page polls up to 100 times at 50 ms,
  // about 5 seconds, and reports the last value read.
  platform.page("other.example", "/check", page(R"(
    const before = document.cookie;
    await __FW__.core.invoke('window_script', { steps: [['clear_data']] });
    let after = document.cookie;
    for (let i = 0; i < 100 && after !== ''; i++) {
      await new Promise((r) => setTimeout(r, 50));
      after = document.cookie;
    }
    await observe({ who: 'check', before, after });)"));

  {
    // The first process must have ended before the second starts, so that the cookie can only come
    // from stored data. The ASSERT stops the test here, as the second run would prove nothing
    // otherwise.
    auto first = start_app({"--address", kGranted + "/set", "--grant", kGranted});
    EXPECT_EQ(observation_of(platform, "set")["cookie"], "kept=yes");
    ASSERT_EQ(first.wait_exit(kWait), std::optional<int>(0));
  }
  auto second = start_app({"--address", kGranted + "/check", "--grant", kGranted});
  const json seen = observation_of(platform, "check");
  EXPECT_EQ(seen["before"], "kept=yes") << seen;
  EXPECT_EQ(seen["after"], "") << seen;
}

}  // namespace
