// The sandbox's promises, checked from inside it: names resolve the way GLib asks, both TLS
// stacks trust the test CA, the Secret Service works (or is absent on request), X is there,
// and the helpers the other tests stand on behave.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "test_support/fake_platform.hpp"
#include "test_support/process.hpp"

using namespace test_support;

namespace {

// `code` tells whether the transfer itself worked, certificate check included; `status` is 0 when
// no HTTP response arrived.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// libcurl may deliver one body in several pieces, so this appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One https exchange with certificate checks on, as the shell's own client does it.
Fetched fetch(const std::string& url, const std::string& method = "GET",
              const std::string& body = "", const std::vector<std::string>& headers = {}) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // libcurl keeps only the pointer, so `body` must live until the transfer ends. Without a body
  // the option stays unset, and CUSTOMREQUEST alone changes the method word.
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  // The handle refers to this list during the transfer, so it can be freed only after
  // curl_easy_perform.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

// AI_ADDRCONFIG limits the answer to address families the machine has configured, and loopback
// addresses do not count as configured. A lookup that works without the flag can therefore fail
// with it in an isolated network.
std::string resolve_like_glib(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, "443", &hints, &result) != 0) return "unresolved";
  char text[INET6_ADDRSTRLEN] = {};
  auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  freeaddrinfo(result);
  return text;
}

// ChildProcess can be neither copied nor moved; returning a temporary works because it is built
// directly in the caller's variable. The caller must keep that variable for as long as the program
// should run, since its destructor ends the process group.
ChildProcess run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
  return ChildProcess(ProcessOptions{.argv = std::move(argv), .env = std::move(env)});
}

}  // namespace

TEST(Network, TestNamesResolveToLoopbackWithAddrconfig) {
  for (const char* name : {"app.velto.ir", "kemo.velto.ir", "velto.ir", "x.y.velto.ir",
                           "a.b.velto.ir", "other.example", "evilvelto.ir", "extra.test"})
    EXPECT_EQ(resolve_like_glib(name), "127.0.0.1") << name;
  // A name under a listed domain still fails when it is not listed itself, so the names above do
  // not resolve through a wildcard.
  EXPECT_EQ(resolve_like_glib("not-listed.velto.ir"), "unresolved");
}

TEST(FakePlatform, ServesEachHostItsOwnPagesOverVerifiedTls) {
  FakePlatform platform;
  platform.page("app.velto.ir", "/", "<p>app</p>");
  platform.page("other.example", "/", "<p>other</p>");

  // The page was registered for "/" alone; the query plays no part in matching it but is still
  // recorded, as checked at the end.
  auto app = fetch("https://app.velto.ir/?x=1");
  ASSERT_EQ(app.code, CURLE_OK) << curl_easy_strerror(app.code);
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "<p>app</p>");
  EXPECT_NE(app.headers.find("text/html"), std::string::npos);
  EXPECT_EQ(fetch("https://other.example/").body, "<p>other</p>");
  // Runs beside the first platform because it takes port 80 while the other holds 443.
  FakePlatform plain({.port = 80, .tls = false});
  plain.page("x.velto.ir", "/", "plain");
  EXPECT_EQ(fetch("http://x.velto.ir/").body, "plain");
  // A 404 rather than 0 shows that the TLS handshake passed and that the "/" page of another host
  // was not served here.
  EXPECT_EQ(fetch("https://kemo.velto.ir/").status, 404);
  EXPECT_EQ(fetch("https://x.y.velto.ir/").status, 404);
  EXPECT_EQ(fetch("https://extra.test/").status, 404);  // a --host name is in the certificate

  // Requests are in arrival order, so the front one is the fetch with ?x=1.
  auto first = platform.requests().front();
  EXPECT_EQ(first.host, "app.velto.ir");
  EXPECT_EQ(first.path, "/");
  EXPECT_EQ(first.query, "x=1");
}

TEST(FakePlatform, ClientsStillCheckTheName) {
  FakePlatform platform;
  CURL* curl = curl_easy_init();
  // Gives curl the address directly, so the name reaches the server and the failure comes from the
  // certificate check rather than from the lookup.
  curl_slist* resolve = curl_slist_append(nullptr, "unlisted.example:443:127.0.0.1");
  curl_easy_setopt(curl, CURLOPT_URL, "https://unlisted.example/");
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_PEER_FAILED_VERIFICATION);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
}

TEST(FakePlatform, RoutesSeeTheRequestAndLaterRoutesWin) {
  FakePlatform platform;
  // Same method and pattern as the next route; a 500 below would mean the earlier registration
  // won.
  platform.route("POST", "/api/*", [](const Request&) { return Response{.status = 500}; });
  platform.route("POST", "/api/*", [](const Request& req) {
    return Response{.status = 201,
                    .content_type = "application/json",
                    .body = R"({"host":")" + req.host + R"(","got":)" + req.body + "}",
                    .headers = {{"X-Test", req.header("x-token")}}};
  });
  // Limited to one host, so app.velto.ir gets 202 while kemo.velto.ir falls back to the wildcard
  // route and gets 201.
  platform.route("POST", "app.velto.ir", "/api/v1", [](const Request&) {
    return Response{.status = 202};
  });
  EXPECT_EQ(fetch("https://app.velto.ir/api/v1", "POST", "[]").status, 202);
  auto r = fetch("https://kemo.velto.ir/api/v1", "POST", "[1]", {"X-Token: abc"});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"host":"kemo.velto.ir","got":[1]})");
  EXPECT_NE(r.headers.find("X-Test: abc"), std::string::npos);
  // The request has already been answered, so this finds it among the past ones without waiting.
  auto seen = platform.wait_for_request([](const Request& q) { return q.host == "kemo.velto.ir"; });
  ASSERT_TRUE(seen);
  // Sent as X-Token, read as x-token in the handler and as X-TOKEN here: header lookup ignores
  // case.
  EXPECT_EQ(seen->header("X-TOKEN"), "abc");
  EXPECT_EQ(seen->body, "[1]");
}

TEST(FakePlatform, ObservationsArriveInOrderFromAnyOrigin) {
  FakePlatform platform;
  auto preflight = fetch("https://app.velto.ir/__observe", "OPTIONS", "",
                         {"Origin: fw://localhost", "Access-Control-Request-Method: POST",
                          "Access-Control-Request-Headers: content-type"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Origin: fw://localhost"),
            std::string::npos);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Headers: content-type"),
            std::string::npos);

  // Each fetch returns only after its exchange is over, so the observations arrive in the order of
  // these calls.
  fetch("https://app.velto.ir/__observe", "POST", R"({"step":1})", {"Origin: fw://localhost"});
  fetch("https://other.example/__observe", "POST", R"({"step":2})");
  fetch("https://other.example/__observe", "POST", "not json");
  // Takes step 2 out of turn. Step 1 stays queued and is the oldest left for the next plain wait,
  // followed by the text that is not JSON, which arrives as a JSON string.
  auto second = platform.wait_observation_where([](const auto& j) { return j.contains("step") && j["step"] == 2; });
  ASSERT_TRUE(second);
  EXPECT_EQ(platform.wait_observation(), nlohmann::json({{"step", 1}}));
  EXPECT_EQ(platform.wait_observation(), nlohmann::json("not json"));
  // All three observations are taken and the preflight was never one, so this runs into its
  // time-out.
  EXPECT_FALSE(platform.wait_observation(50ms));
}

TEST(SecretService, StoreThenLookupWithoutAPrompt) {
  // A shell supplies the pipe because ChildProcess gives its program /dev/null as stdin. printf
  // adds no newline, so the lookup can be compared exactly.
  auto store = ChildProcess(ProcessOptions{
      .argv = {"sh", "-c", "printf s3cret | secret-tool store --label x service s username u"}});
  // A keyring prompt would leave the program waiting; wait_exit would then give nullopt, which
  // does not equal 0.
  EXPECT_EQ(store.wait_exit(), 0);
  auto lookup = run({"secret-tool", "lookup", "service", "s", "username", "u"});
  EXPECT_EQ(lookup.wait_exit(), 0);
  EXPECT_EQ(lookup.stdout_lines(), std::vector<std::string>{"s3cret"});
}

// Expects the opposite of the SecretService test, so the two cannot both pass in the same sandbox.
TEST(NoKeyring, SecretToolFindsNoService) {
  auto store = ChildProcess(ProcessOptions{
      .argv = {"sh", "-c", "printf s | secret-tool store --label x service s username u"}});
  EXPECT_NE(store.wait_exit(), 0);
}

TEST(Display, GtkOpensTheDisplay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // gtk_init_check reports a display it cannot open by returning false, where gtk_init would end
  // the test program.
  EXPECT_TRUE(gtk_init_check(nullptr, nullptr));
}

TEST(Engine, WebViewTrustsTheTestCaAndPostsAnObservationAcrossOrigins) {
  FakePlatform platform;
  // A JSON content type makes the engine send a CORS preflight first.
  platform.page("other.example", "/start", R"(<!doctype html><script>
    fetch('https://app.velto.ir/__observe', {method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({href: location.href})});
  </script>)");
  // Held in a variable so that the browser process lives through the waits below; a discarded
  // temporary would be ended at once.
  auto probe = run({WEBKIT_PROBE, "https://other.example/start"});
  auto seen = platform.wait_observation(60s);
  ASSERT_TRUE(seen) << "no observation; probe said: " << testing::PrintToString(probe.lines());
  EXPECT_EQ((*seen)["href"], "https://other.example/start");
  // The preflight precedes the POST already observed, so it is among the recorded requests and a
  // short time-out is enough.
  EXPECT_TRUE(platform.wait_for_request([](const Request& r) {
    return r.method == "OPTIONS" && r.path == "/__observe" &&
           r.header("Origin") == "https://other.example";
  }, 1s));
  EXPECT_FALSE(probe.wait_for_line("tls-error", 10ms));
}

TEST(Engine, ObservingPagePostsValuesAndErrors) {
  FakePlatform platform;
  // The sum is computed in the page and the promise is awaited before posting, so the observation
  // holds 2 rather than source text.
  platform.page("kemo.velto.ir", "/v", observing_page("Promise.resolve({n: 1 + 1})"));
  platform.page("kemo.velto.ir", "/e", observing_page("(() => { throw new Error('boom'); })()"));
  auto value_probe = run({WEBKIT_PROBE, "https://kemo.velto.ir/v?x"});
  EXPECT_EQ(platform.wait_observation(60s), nlohmann::json({{"n", 2}}));
  // The first probe's observation has already been taken, so the next one to arrive belongs to
  // this page.
  auto error_probe = run({WEBKIT_PROBE, "https://kemo.velto.ir/e"});
  EXPECT_EQ(platform.wait_observation(60s), nlohmann::json({{"error", "boom"}}));
}

TEST(ChildProcess, WaitsForLinesExitCodesAndTerminates) {
  auto talker = run({"sh", "-c", "echo out; echo ready >&2; echo \"$GREETING\" >&2; exit 3"},
                    {{"GREETING", "hi there"}});
  EXPECT_EQ(talker.wait_for_line("ready"), "ready");
  // The pattern is searched for within a line, so the anchors are what make it cover the whole
  // line.
  EXPECT_EQ(talker.wait_for_line(std::regex("^hi t.*e$")), "hi there");
  EXPECT_EQ(talker.wait_exit(), 3);
  EXPECT_FALSE(talker.wait_for_line("never", 5s).has_value());  // closed: no wait
  EXPECT_EQ(talker.stdout_lines(), std::vector<std::string>{"out"});

  // An ignored signal stays ignored in child programs, so both the shell and its sleep survive
  // SIGTERM. terminate() has to fall back on SIGKILL after 200 ms, which gives 128 + 9 = 137.
  auto sleeper = run({"sh", "-c", "trap '' TERM; sleep 30 & wait"});
  EXPECT_FALSE(sleeper.wait_exit(50ms));
  EXPECT_EQ(sleeper.terminate(200ms), 128 + SIGKILL);

  // A program that cannot be started is reported by the constructor, not as an exit code.
  EXPECT_THROW(run({"/nonexistent/program"}), std::runtime_error);
}

TEST(StandIns, RecordArgumentsEnvironmentAndActAsTold) {
  StandIns stand_ins({"STAND_IN_MARK"});
  stand_ins.add("pkexec", {.exit_code = 4, .stdout_text = "done\n"});
  // Every character here could break the log: quotes and backslashes need JSON escapes, a raw
  // newline would split the one-line record, and $HOME must not be expanded.
  const std::string tricky = "a \"quoted\" \\ back\nslash\tand 'single' $HOME";
  auto child = ChildProcess(ProcessOptions{
      .argv = {"pkexec", "--user", tricky},
      .env = {{"PATH", stand_ins.path_with_first()}, {"STAND_IN_MARK", "m"}},
      .cwd = "/"});
  EXPECT_EQ(child.wait_exit(), 4);
  EXPECT_EQ(child.stdout_lines(), std::vector<std::string>{"done"});

  auto calls = stand_ins.calls("pkexec");
  ASSERT_EQ(calls.size(), 1u);
  // The test passed the bare name, but the script was found through PATH and so sees its full path
  // as argv[0].
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{(stand_ins.dir() / "pkexec").string(),
                                                     "--user", tricky}));
  EXPECT_EQ(calls[0].env["STAND_IN_MARK"], "m");
  EXPECT_EQ(calls[0].cwd, "/");
  EXPECT_TRUE(stand_ins.calls("never-called").empty());
}

TEST(StandIns, TakeFixedPathsExistingOrNot) {
  StandIns stand_ins;
  stand_ins.add("engine", {.exit_code = 9});
  ASSERT_EQ(stand_ins.place_at("engine", "/bin/true"), "");
  ASSERT_EQ(stand_ins.place_at("engine", "/opt/sandbox-vendor/bin/engine"), "");
  EXPECT_EQ(run({"/bin/true"}).wait_exit(), 9);
  stand_ins.add("engine", {.exit_code = 5});  // a new behaviour reaches the fixed paths too
  EXPECT_EQ(run({"/opt/sandbox-vendor/bin/engine", "--version"}).wait_exit(), 5);
  // Calls through either fixed path go to the one log of "engine": /bin/true is entry 0 and the
  // vendor path entry 1, as each run was waited for in turn.
  auto calls = stand_ins.wait_for_calls("engine", 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/opt/sandbox-vendor/bin/engine", "--version"}));
  // /etc holds the sandbox's own hosts file binding: an overlay there would undo it.
  EXPECT_NE(stand_ins.place_at("engine", "/etc/engine"), "");
}

// Runs only in a sandbox with --wm: a bare X server never grants maximize or full screen.
TEST(WindowManager, GrantsMaximizeAndFullScreen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  // The window manager answers asynchronously and the window's state changes only when GTK handles
  // the resulting events, so the loop must keep draining them. Sleeping alone would never see the
  // change.
  auto reaches = [&](GdkWindowState wanted) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (gtk_events_pending()) gtk_main_iteration();
      GdkWindow* native = gtk_widget_get_window(window);
      // Tests a single bit, because other state flags may be set too; a window that was maximized
      // first can still carry that flag when full screen is checked.
      if (native && (gdk_window_get_state(native) & wanted)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  gtk_window_maximize(GTK_WINDOW(window));
  EXPECT_TRUE(reaches(GDK_WINDOW_STATE_MAXIMIZED));
  gtk_window_fullscreen(GTK_WINDOW(window));
  EXPECT_TRUE(reaches(GDK_WINDOW_STATE_FULLSCREEN));
  gtk_widget_destroy(window);
}
