// The bridge script in the real engine: a bare web view (no shell around it) that injects
// a stand-in for the framework's page interface, the panel prelude and the bridge script at
// document start in the top frame, and loads pages of the fake platform. What node cannot
// show is checked here: message sources and origins as the engine sets them, streaming
// fetch with cookies, session storage and history across real navigations.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support/fake_platform.hpp"
#include "velto/bridge_script.hpp"

using nlohmann::json;
using test_support::FakePlatform;
using test_support::Request;
using test_support::Response;

namespace {

// Records every command call in window.__calls and answers from window.__answers, which a
// test's prelude or page may fill. Chunks are recorded by size and a running hash of their
// bytes, not by their text.
constexpr const char* kFakeShell = R"js(
window.__calls = [];
window.__answers = window.__answers || {};
window.__chunkHash = 0;
window.__FW__ = { core: { invoke: function (command, args) {
  args = args || {};
  let record = JSON.parse(JSON.stringify(args));
  if (command === "velto_tarnel_chunk") {
    const bytes = atob(args.data);
    for (let i = 0; i < bytes.length; i++) window.__chunkHash = (window.__chunkHash * 31 + bytes.charCodeAt(i)) >>> 0;
    record = { bytes: bytes.length };
  }
  window.__calls.push({ command: command, args: record });
  const answer = window.__answers[command];
  return Promise.resolve(typeof answer === "function" ? answer(args) : null);
} } };
)js";

// Pages put this in front of their own script. The path is relative, so the POST goes to the host
// that served the page, and the returned promise lets a page wait for the request before it
// navigates away.
constexpr const char* kObserve =
    "<script>function observe(v) { return fetch('/__observe', { method: 'POST', body: "
    "JSON.stringify(v) }); }</script>";

// A JSON string dump is quoted and escaped, so the result can be pasted into script source as a
// literal.
std::string js_string(const std::string& text) { return json(text).dump(); }

// One top-level window with a web view, torn down with the test.
class EngineWindow {
 public:
  // All parts are joined into one user script, and their order matters: the fake shell creates
  // window.__answers, the prelude fills it, and the bridge script runs last, when the shell and
  // the panel address are in place. An empty panel_url leaves window.__VL_PANEL_URL undefined.
  EngineWindow(const std::string& prelude, const std::string& panel_url) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    std::string source = std::string(kFakeShell) + prelude + "\n";
    if (!panel_url.empty()) source += "window.__VL_PANEL_URL=" + js_string(panel_url) + ";\n";
    source += std::string(velto::BRIDGE_SCRIPT);
    // The script runs again in each new top-level document, so __calls starts empty after a
    // navigation. Frames get neither the fake shell nor the bridge. The two null lists put no
    // limit on which addresses receive it.
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    // The content manager keeps its own reference, so the one from webkit_user_script_new is given
    // up here.
    webkit_user_script_unref(script);
    gtk_widget_show_all(window_);
  }
  // Destroying the top-level window also destroys the web view inside it. A copied object would
  // destroy the same window twice, hence the deleted copy operations.
  ~EngineWindow() { gtk_widget_destroy(window_); }
  EngineWindow(const EngineWindow&) = delete;
  EngineWindow& operator=(const EngineWindow&) = delete;

  void load(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The web view makes progress only while this thread runs the main context, so a plain sleep
  // would stall the page. Iterations don't block, which keeps the deadline in force when no events
  // arrive. The condition is tested before the clock, so one that already holds succeeds even with
  // a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Spins until `count` observations have arrived; returns them all.
std::vector<json> observations(FakePlatform& platform, size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // The result is dropped on purpose of the signature: after a timeout the caller gets a shorter
  // list, so each test must assert the size before it indexes.
  spin_until([&] { return platform.observations().size() >= count; }, timeout);
  return platform.observations();
}

// Must stay in step with the hash in kFakeShell. Unsigned 32-bit overflow wraps just as >>> 0 does
// there, and unsigned char gives 0 to 255 like charCodeAt; a signed char would make bytes from
// 0x80 up negative. Bytes 1, 2 give 1, then 1 * 31 + 2 = 33.
uint32_t hash_of(const std::string& bytes) {
  uint32_t hash = 0;
  for (unsigned char c : bytes) hash = hash * 31 + c;
  return hash;
}

class BridgeEngine : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display, where gtk_init would end the whole process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  // Each test gets a new platform with its own routes and observations. The EngineWindow is a
  // local of the test body, so it is gone before the platform is destroyed.
  FakePlatform platform;
};

TEST_F(BridgeEngine, CatalogueInstallStreamsACrossOriginFileWithCookies) {
  constexpr size_t kSize = 5 * 1024 * 1024;
  std::string file(kSize, '\0');
  // Steps of 7 run through all 256 byte values, so zero and high bytes pass through the base64
  // transport too. The i >> 11 term shifts the cycle by one every 2048 bytes: byte 0 is 0, byte
  // 2048 is 1.
  for (size_t i = 0; i < kSize; i++) file[i] = static_cast<char>((i * 7 + (i >> 11)) & 0xff);
  platform.route("GET", "/files/*", [&](const Request&) {
    // The engine lets a page read a cross-origin reply to a fetch with credentials only if the
    // reply names the page's exact origin and allows credentials; a wildcard origin would be
    // refused.
    return Response{.status = 200,
                    .content_type = "application/octet-stream",
                    .body = file,
                    .headers = {{"Access-Control-Allow-Origin", "https://app.velto.ir"},
                                {"Access-Control-Allow-Credentials", "true"}}};
  });
  // The page reports at any of the three end states, so a failed install ends the wait too and
  // shows its replies. Only the last progress reply is sent, as their number can vary. The 300 ms
  // delay gives the frame time to speak before the install begins. The backslash in the frame's
  // closing script tag keeps the parser from ending the outer script there.
  platform.page("app.velto.ir", "/app/tarnel-desktop", std::string(kObserve) + R"html(
<script>
const replies = [];
let frameRequests = 0;
addEventListener("message", (e) => {
  if (e.data && e.data.veltoTarnel === 1 && e.source !== window) frameRequests++;
  if (!e.data || e.data.veltoTarnelReply !== 1) return;
  replies.push(e.data);
  if (e.data.op === "state" && ["installed", "failed", "cancelled"].includes(e.data.state)) {
    const progress = replies.filter((r) => r.op === "progress");
    observe({ replies: replies.filter((r) => r.op !== "progress"), lastProgress: progress.at(-1),
              calls: __calls, chunkHash: __chunkHash, frameRequests });
  }
});
document.cookie = "sess=abc; domain=velto.ir; path=/; Secure; SameSite=None";
addEventListener("load", () => {
  // A frame inside the page and a text marker are not the catalogue page speaking.
  const frame = document.createElement("iframe");
  frame.srcdoc = "<script>parent.postMessage({ veltoTarnel: 1, op: 'hello' }, '*')<\/script>";
  document.body.appendChild(frame);
  setTimeout(() => {
    postMessage({ veltoTarnel: "1", op: "hello" }, location.origin);
    postMessage({ veltoTarnel: 1, op: "install", key: "k1",
                  url: "https://x.velto.ir/files/Big%20App.AppImage?sig=1", size: 5242880 }, location.origin);
  }, 300);
});
</script><body></body>)html");

  // Commands without an answer function resolve to null, so begin and chunk calls get null here.
  EngineWindow window("window.__answers.velto_tarnel_install = () => ({ exit: 0, path: '/opt/Big App.AppImage' });", "");
  window.load("https://app.velto.ir/app/tarnel-desktop");
  auto seen = observations(platform, 1);
  ASSERT_EQ(seen.size(), 1u);
  const json& report = seen[0];
  // Proves that the frame's message was delivered; without this, a missing reply to it could just
  // mean that it never arrived.
  EXPECT_EQ(report["frameRequests"], 1) << "the frame's request reached the page";

  json hello = {{"veltoTarnelReply", 1}, {"op", "hello"}, {"ok", true}};
  ASSERT_GE(report["replies"].size(), 1u);
  EXPECT_EQ(report["replies"][0], hello);
  std::vector<std::string> states;
  // The page's own hello carries the marker as text and the other one comes from the frame. An
  // answer to either would push this count above one.
  int hellos = 0;
  for (const auto& r : report["replies"]) {
    if (r["op"] == "hello") hellos++;
    if (r["op"] == "state") states.push_back(r["state"]);
  }
  EXPECT_EQ(hellos, 1) << "the hello at load only";
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "verifying", "installing", "installed"}));
  EXPECT_EQ(report["replies"].back()["path"], "/opt/Big App.AppImage");
  EXPECT_EQ(report["lastProgress"]["received"], kSize);
  EXPECT_EQ(report["lastProgress"]["total"], kSize);

  const json& calls = report["calls"];
  ASSERT_GE(calls.size(), 3u);
  // The file name is the last path segment of the address with %20 decoded and the query dropped.
  EXPECT_EQ(calls.front(), (json{{"command", "velto_tarnel_begin"}, {"args", {{"filename", "Big App.AppImage"}, {"total", kSize}}}}));
  EXPECT_EQ(calls.back()["command"], "velto_tarnel_install");
  size_t staged = 0;
  // Walks the calls between begin and install. With begin, three chunks and install, i runs from 1
  // to 3 and the size check covers 1 and 2: pieces of 2097152, 2097152 and 1048576 bytes would
  // pass.
  for (size_t i = 1; i + 1 < calls.size(); i++) {
    ASSERT_EQ(calls[i]["command"], "velto_tarnel_chunk");
    const size_t bytes = calls[i]["args"]["bytes"];
    if (i + 2 < calls.size()) {
      EXPECT_GE(bytes, 2097152u) << "only the last staged piece may be short";
    }
    staged += bytes;
  }
  EXPECT_EQ(staged, kSize);
  // The byte count alone would miss altered content; the running hash also depends on the value
  // and position of the bytes.
  EXPECT_EQ(report["chunkHash"], hash_of(file));

  // The install has finished by now, so the request is already recorded and no waiting is needed.
  auto download = platform.wait_for_request([](const Request& r) { return r.path.starts_with("/files/"); },
                                            std::chrono::milliseconds(0));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->host, "x.velto.ir");
  EXPECT_NE(download->header("Cookie").find("sess=abc"), std::string::npos) << "credentials included";
}

TEST_F(BridgeEngine, SpeechAnswersTrustedFramesAfterTheProbeOnly) {
  // The probe answers after 300 ms, so the trusted frame's second ping finds it pending.
  const std::string prelude =
      "window.__answers.tts_available = () => new Promise((r) => setTimeout(() => r(true), 300));";
  // Both hosts serve this same page, so only the frame's origin differs. At 800 ms the 300 ms
  // probe is long over, so early counts the pongs to the first two pings. The third ping then
  // brings the total to two.
  const std::string frame_page = std::string(kObserve) + R"html(
<script>
const pongs = [];
addEventListener("message", (e) => { if (e.data && e.data.type === "velto.tts.pong") pongs.push(e.origin); });
parent.postMessage({ type: "velto.tts.ping" }, "*");
parent.postMessage({ type: "velto.tts.ping" }, "*");
setTimeout(() => {
  const early = pongs.length;
  parent.postMessage({ type: "velto.tts.ping" }, "*");
  parent.postMessage({ type: "velto.tts.speak", text: "  " + location.hostname + "  ", rate: 3 }, "*");
  setTimeout(() => observe({ frame: location.hostname, early, pongs }), 300);
}, 800);
</script>)html";
  platform.page("x.velto.ir", "/frame", frame_page);
  platform.page("other.example", "/frame", frame_page);
  // The frames report about 1100 ms after their scripts start. The top page waits 2500 ms, so that
  // its __calls holds what both frames caused.
  platform.page("app.velto.ir", "/app/carepane", std::string(kObserve) + R"html(
<body><iframe src="https://x.velto.ir/frame"></iframe><iframe src="https://other.example/frame"></iframe>
<script>setTimeout(() => observe({ calls: __calls }), 2500);</script></body>)html");

  EngineWindow window(prelude, "");
  window.load("https://app.velto.ir/app/carepane");
  auto seen = observations(platform, 3);
  ASSERT_EQ(seen.size(), 3u);
  json trusted, untrusted, top;
  // The three reports can arrive in any order, so they are told apart by content.
  for (const auto& o : seen) {
    if (o.contains("calls")) {
      top = o;
    } else if (o["frame"] == "x.velto.ir") {
      trusted = o;
    } else {
      untrusted = o;
    }
  }
  EXPECT_EQ(trusted["early"], 1) << "one pong for the first ping, none for the second";
  EXPECT_EQ(trusted["pongs"], json::array({"https://app.velto.ir", "https://app.velto.ir"}));
  EXPECT_EQ(untrusted["pongs"], json::array());
  // One probe serves all pings. The spoken text arrives trimmed, the rate of 3 arrives as 1, and a
  // language is filled in although the message had none. No speak call appears for other.example.
  EXPECT_EQ(top["calls"], json::parse(R"([
    {"command": "tts_available", "args": {}},
    {"command": "tts_speak", "args": {"text": "x.velto.ir", "lang": "fa-IR", "rate": 1}}
  ])"));
}

TEST_F(BridgeEngine, ScopeGuardReturnsThreeTimesWithoutNewHistoryEntries) {
  const std::string start = "https://app.velto.ir/app/carepane?standalone=1";
  // The report needs the page to stay for 1500 ms. A launcher page that is sent back to the panel
  // sooner is gone before its timer fires and reports nothing.
  const std::string launcher = std::string(kObserve) +
                               "<script>setTimeout(() => observe({ stayed: location.pathname, "
                               "history: history.length }), 1500);</script>";
  platform.page("app.velto.ir", "/", launcher);
  platform.page("app.velto.ir", "/home", launcher);
  // The counter lives in session storage, which outlasts navigations within the same origin and
  // view. The page leaves only after its report has been answered, so that the navigation can't
  // cut the request off.
  platform.page("app.velto.ir", "/app/carepane", std::string(kObserve) + R"html(
<script>
observe({ at: location.href, history: history.length,
          n: JSON.parse(sessionStorage.getItem("velto.scope.bounce")).n })
  .then(() => setTimeout(() => { location.href = "/"; }, 100));
</script>)html");

  EngineWindow window("", start);
  window.load("https://app.velto.ir/home");
  auto seen = observations(platform, 4);
  ASSERT_EQ(seen.size(), 4u);
  // Loading /home makes entry 1, which the guard replaces with the panel: history 1, n 1. Going to
  // / adds entry 2, replaced again: history 2, n 2. The next round gives 3 and 3.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(seen[i], (json{{"at", start}, {"history", i + 1}, {"n", i + 1}})) << "return " << i + 1;
  }
  // The fourth visit outside the panel is left alone, so / stays as entry 4.
  EXPECT_EQ(seen[3], (json{{"stayed", "/"}, {"history", 4}}));
}

}  // namespace
