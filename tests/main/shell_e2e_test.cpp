// The real program in the test sandbox: the fake platform serves the pages, a
// page drives the shell through the framework's page interface and posts what
// it saw back to the fake platform, where the test reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.hpp"
#include "x_windows.hpp"

namespace {

using namespace shell_e2e;
using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

// ------------------------------------------------------------ start-up

TEST_F(ShellE2E, MainWindowOpensOnStartUrlWithThePrelude) {
  platform.page(kApp, kStartPath, page("await post({ href: location.href, early });"));
  start({}, {{"LANG", "fa_IR.UTF-8"}}, {"LC_ALL", "LC_MESSAGES", "LANGUAGE"});
  const json seen = observe();
  EXPECT_EQ(seen["href"], kStartUrl);
  EXPECT_EQ(seen["early"]["panel"], kStartUrl);
  EXPECT_EQ(seen["early"]["boot"], "fa");
}

TEST_F(ShellE2E, MainWindowIsMaximizedAndTitledByTheLocale) {
  struct Case {
    const char* lang;
    const char* title;
  };
  platform.page(kApp, kStartPath, page("await post({ up: true });"));
  for (const auto& c : {Case{"fa_IR.UTF-8", "کارپین"}, Case{"en_US.UTF-8", "Care Pane"}}) {
    start({}, {{"LANG", c.lang}}, {"LC_ALL", "LC_MESSAGES", "LANGUAGE"});
    observe();
    // GTK keeps hidden helper windows beside the main one; look for ours by title.
    std::string titles;
    const XWindowInfo* main_window = nullptr;
    const auto windows = x_toplevels();
    for (const auto& w : windows) {
      titles += "[" + w.title + "]";
      if (w.title == c.title) main_window = &w;
    }
    ASSERT_NE(main_window, nullptr) << c.lang << " titles: " << titles;
    EXPECT_TRUE(main_window->maximized) << c.lang;
    stop();
  }
}

TEST_F(ShellE2E, SigninFlagsSelectTheCommandLineRoadAnywhere) {
  platform.page(kApp, kStartPath, page("await post({ window: true });"));
  start({"x", "--velto-signin-state"});
  EXPECT_EQ(shell->wait_exit(20s), 0);
  EXPECT_TRUE(shell->wait_for_stdout_line("shared sign-in: signed", 1s).has_value());
  EXPECT_TRUE(platform.requests().empty()) << "no window on the command-line road";

  start({"--velto-signin-state=1"});
  EXPECT_EQ(observe()["window"], true);
}

TEST_F(ShellE2E, AnArgumentThatIsNotUtf8StopsBeforeAnyWindow) {
  platform.page(kApp, kStartPath, page("await post({ window: true });"));
  start({"https://app.velto.ir/\xff"});
  EXPECT_EQ(shell->wait_exit(20s), 101);
  EXPECT_TRUE(shell->wait_for_line("not valid UTF-8", 1s).has_value());
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(ShellE2E, OnlyAFirstArgumentOnThePlatformHostBecomesTheStartAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path, panel;
  };
  const Case cases[] = {
      {"other path and query",
       {"https://app.velto.ir/app/other?x=1"},
       "/app/other",
       "https://app.velto.ir/app/other?x=1"},
      {"upper-case host kept as written",
       {"https://APP.VELTO.IR/app/other"},
       "/app/other",
       "https://APP.VELTO.IR/app/other"},
      {"plain http", {"http://app.velto.ir/app/other"}, kStartPath, kStartUrl},
      {"other host", {"https://kemo.velto.ir/app/other"}, kStartPath, kStartUrl},
      {"relative path", {"/app/other"}, kStartPath, kStartUrl},
      {"second position", {"x", "https://app.velto.ir/app/other"}, kStartPath, kStartUrl},
  };
  const std::string report = page("await post({ path: location.pathname, panel: early.panel });");
  platform.page(kApp, kStartPath, report);
  platform.page(kApp, "/app/other", report);
  for (const auto& c : cases) {
    start(c.args);
    const json seen = observe();
    EXPECT_EQ(seen["path"], c.path) << c.name;
    EXPECT_EQ(seen["panel"], c.panel) << c.name;
    stop();
  }
}

TEST_F(ShellE2E, WebKitSwitchesAreSetOnlyWhenAbsent) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::string seen;
  };
  const Case cases[] = {{"absent", std::nullopt, "1"}, {"empty", "", ""}, {"zero", "0", "0"}};
  stand_ins.add("which", {.exit_code = 1});
  platform.page(kApp, kStartPath,
                page("await call('tts_available'); await post({ asked: true });"));
  std::size_t calls = 0;
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
      if (c.given)
        env[name] = *c.given;
      else
        unset.emplace_back(name);
    }
    start({}, env, unset);
    observe();
    const auto which = stand_ins.wait_for_calls("which", ++calls);
    ASSERT_EQ(which.size(), calls) << c.name;
    const auto& recorded = which.back().env;
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
      ASSERT_TRUE(recorded.contains(name)) << c.name << " " << name;
      EXPECT_EQ(recorded.at(name), c.seen) << c.name << " " << name;
    }
    stop();
  }
}

TEST_F(ShellE2E, ClosingTheLastWindowEndsWithCodeZero) {
  platform.page(kApp, kStartPath,
                page("await post({ up: true }); await call('velto_window_ctl', { op: 'close' });"));
  start();
  observe();
  EXPECT_EQ(shell->wait_exit(20s), 0);
}

// ------------------------------------------------------------ router

TEST_F(ShellE2E, RouterMatchesWholeNamesAndReportsArgumentErrors) {
  stand_ins.add("which", {.exit_code = 1});
  platform.page(kApp, kStartPath, page(R"JS(
    const r = {};
    for (const name of ['TTS_STOP', 'Tts_stop', ' tts_stop', 'tts_stop ', 'kemo_devtools', 'kemo_set_options', 'kemo_private_window'])
      r[name] = await call(name);
    r.stop = await call('tts_stop');
    r.no_text = await call('tts_speak', {});
    r.text_42 = await call('tts_speak', { text: 42 });
    r.rate_text = await call('tts_speak', { text: 'a', rate: 'fast' });
    r.lang_null = await call('tts_speak', { text: 'a', lang: null });
    r.async_no_op = await call('velto_window_ctl', {});
    r.total_negative = await call('velto_update_begin', { filename: 'a.deb', total: -1 });
    r.total_fraction = await call('velto_update_begin', { filename: 'a.deb', total: 1.5 });
    r.total_null = await call('velto_update_begin', { filename: 'a.deb', total: null });
    const order = [];
    await Promise.all([
      window.__FW__.core.invoke('tts_stop', {}).then(() => order.push('first')),
      window.__FW__.core.invoke('velto_app_ready', {}).then(() => order.push('second')),
    ]);
    r.order = order;
    await post(r);
  )JS"));
  start();
  const json r = observe();
  // Near misses are not in the access table, so the access check already
  // refuses them; granted names that no command answers reach the router and
  // are not found there. Either way the refusal names the command.
  struct NameCase {
    const char* name;
    const char* refusal;
  };
  for (const auto& c :
       {NameCase{"TTS_STOP", "not allowed"}, NameCase{"Tts_stop", "not allowed"},
        NameCase{" tts_stop", "not allowed"}, NameCase{"tts_stop ", "not allowed"},
        NameCase{"kemo_devtools", "not found"}, NameCase{"kemo_set_options", "not found"},
        NameCase{"kemo_private_window", "not found"}}) {
    EXPECT_NE(err(r[c.name]).find(c.refusal), std::string::npos) << c.name << ": " << r[c.name];
    EXPECT_NE(err(r[c.name]).find(std::string("command ") + c.name + " "), std::string::npos)
        << c.name << ": " << r[c.name];
  }
  EXPECT_TRUE(resolved_null(r["stop"])) << r["stop"];
  struct ArgCase {
    const char* key;
    const char* arg;
    const char* command;
  };
  for (const auto& c :
       {ArgCase{"no_text", "text", "tts_speak"}, ArgCase{"text_42", "text", "tts_speak"},
        ArgCase{"rate_text", "rate", "tts_speak"}, ArgCase{"async_no_op", "op", "velto_window_ctl"},
        ArgCase{"total_negative", "total", "velto_update_begin"},
        ArgCase{"total_fraction", "total", "velto_update_begin"}}) {
    EXPECT_NE(err(r[c.key]).find(c.arg), std::string::npos) << c.key << ": " << r[c.key];
    EXPECT_NE(err(r[c.key]).find(c.command), std::string::npos) << c.key << ": " << r[c.key];
  }
  // A null language passes the reader; the missing backend is what stops it.
  EXPECT_EQ(err(r["lang_null"]), "no tts backend");
  EXPECT_TRUE(r["total_null"]["ok"].is_string()) << r["total_null"];
  EXPECT_EQ(r["order"], json({"first", "second"}));
  // Probes: both tts_stop calls and the null-language speak; argument errors
  // end a call before its probe.
  EXPECT_EQ(stand_ins.calls("which").size(), 3u);
}

TEST_F(ShellE2E, EveryCommandNameReachesItsBody) {
  stand_ins.add("which", {.exit_code = 1});
  const std::vector<std::string> names = {"tts_available",
                                          "tts_speak",
                                          "tts_stop",
                                          "velto_gate_open",
                                          "velto_gate_show",
                                          "velto_app_ready",
                                          "velto_open_app_window",
                                          "velto_window_ctl",
                                          "velto_open_window",
                                          "velto_signin_state",
                                          "velto_signin_mint",
                                          "velto_signin_share",
                                          "velto_signin_forget",
                                          "velto_update_begin",
                                          "velto_update_chunk",
                                          "velto_update_install",
                                          "velto_tarnel_begin",
                                          "velto_tarnel_chunk",
                                          "velto_tarnel_cancel",
                                          "velto_tarnel_install",
                                          "velto_tarnel_installed",
                                          "velto_tarnel_launch",
                                          "velto_rd_info",
                                          "velto_rd_start",
                                          "velto_rd_new_password",
                                          "velto_rd_set_password"};
  // Without arguments every command answers: with its result or its own
  // error, never with a refusal of the name. velto_signin_forget_here comes
  // last: its body reloads the main window, which is how it shows.
  std::atomic<int> loads = 0;
  platform.route("GET", "/__first", [&loads](const Request&) {
    return Response{200, "text/plain", ++loads == 1 ? "go" : "again", {}};
  });
  platform.page(kApp, kStartPath,
                page(R"JS(
    if (await (await fetch('/__first')).text() !== 'go') return post({ reloaded: true });
    const names = )JS" +
                     json(names).dump() + R"JS(;
    const r = {};
    for (const name of names) r[name] = await call(name, {});
    await post(r);
    await call('velto_signin_forget_here', {});
  )JS"));
  start();
  const json r = observe();
  ASSERT_EQ(r.size(), names.size());
  for (const auto& name : names) {
    const std::string answer = r[name].dump();
    EXPECT_EQ(answer.find("not found"), std::string::npos) << name << ": " << answer;
    EXPECT_EQ(answer.find("not allowed"), std::string::npos) << name << ": " << answer;
  }
  EXPECT_EQ(observe()["reloaded"], true);
}

// ------------------------------------------------------------ gate, ready, app window

TEST_F(ShellE2E, GateAndReadyServeOnlyTheOwnPage) {
  platform.page(kApp, kStartPath, page(R"JS(
    await post({ open: await call('velto_gate_open'), show: await call('velto_gate_show'),
                 ready: await call('velto_app_ready') });
    location.href = 'https://kemo.velto.ir/elsewhere';
  )JS"));
  platform.page("kemo.velto.ir", "/elsewhere", page(R"JS(
    await post({ show: await call('velto_gate_show'), ready: await call('velto_app_ready') });
  )JS"));
  start();
  const json own = observe();
  EXPECT_TRUE(resolved_null(own["open"])) << own;
  EXPECT_TRUE(resolved_null(own["show"])) << own;
  EXPECT_TRUE(resolved_null(own["ready"])) << own;
  const json other = observe();
  EXPECT_EQ(err(other["show"]), "gate: not the application's own page");
  EXPECT_EQ(err(other["ready"]), "ready: not the application's own page");
}

TEST_F(ShellE2E, AppWindowStartsASecondShellOnTheNormalisedAddress) {
  platform.page(kApp, kStartPath, page(R"JS(
    if (early.panel !== location.href) return;  // only the first shell reports here
    const r = {};
    r.relative = await call('velto_open_app_window', { url: '/app/carepane' });
    r.http = await call('velto_open_app_window', { url: 'http://app.velto.ir/app/second' });
    r.foreign = await call('velto_open_app_window', { url: 'https://other.example/app/second' });
    r.missing = await call('velto_open_app_window', {});
    r.good = await call('velto_open_app_window', { url: 'https://APP.VELTO.IR/app/second' });
    await post(r);
  )JS"));
  platform.page(kApp, "/app/second", page("await post({ second: early.panel });"));
  start();
  const json r = observe();
  EXPECT_EQ(err(r["relative"]), "bad address");
  EXPECT_EQ(err(r["http"]), "foreign host refused");
  EXPECT_EQ(err(r["foreign"]), "foreign host refused");
  EXPECT_NE(err(r["missing"]).find("url"), std::string::npos) << r["missing"];
  EXPECT_TRUE(resolved_null(r["good"])) << r;
  const json second = observe();
  EXPECT_EQ(second["second"], "https://app.velto.ir/app/second");
}

// ------------------------------------------------------------ window control and panels

// In a panel window, which has no minimum size of its own to hide the clamps.
TEST_F(ShellE2E, WindowControlSizesAndOps) {
  platform.page(kApp, kStartPath, page(R"JS(
    await call('velto_open_window', { url: 'https://app.velto.ir/ctl', label: 'velto-battle-ctl' });
    await go('/__closed');
    // Closing freed the label: the same label opens a new window.
    await call('velto_open_window', { url: 'https://app.velto.ir/ctl-again', label: 'velto-battle-ctl' });
  )JS"));
  platform.page(kApp, "/ctl-again", page("await post({ reopened: true });"));
  auto closed = gate("/__closed");
  platform.page(kApp, "/ctl", page(R"JS(
    const r = {};
    const size = async (args, w, h) => {
      const res = await call('velto_window_ctl', Object.assign({ op: 'size' }, args));
      await until(() => innerWidth === w && innerHeight === h, 3000);
      return { res, w: innerWidth, h: innerHeight };
    };
    r.exact = await size({ width: 700, height: 500 }, 700, 500);
    r.clamped = await size({ width: 100, height: 100 }, 320, 240);
    r.defaults = await size({}, 1280, 800);
    r.upper = await call('velto_window_ctl', { op: 'SIZE' });
    r.capital = await call('velto_window_ctl', { op: 'Close' });
    r.width_text = await call('velto_window_ctl', { op: 'size', width: 'wide' });
    for (const op of ['frameless', 'framed', 'front', 'maximize', 'fullscreen'])
      r[op] = await call('velto_window_ctl', { op });
    r.back = await size({ width: 640, height: 480 }, 640, 480);
    await post(r);
    await call('velto_window_ctl', { op: 'close' });
  )JS"));
  start();
  const json r = observe(60s);
  struct SizeCase {
    const char* key;
    int w, h;
  };
  for (const auto& c : {SizeCase{"exact", 700, 500}, SizeCase{"clamped", 320, 240},
                        SizeCase{"defaults", 1280, 800}, SizeCase{"back", 640, 480}}) {
    EXPECT_TRUE(resolved_null(r[c.key]["res"])) << c.key << ": " << r[c.key];
    EXPECT_EQ(r[c.key]["w"], c.w) << c.key;
    EXPECT_EQ(r[c.key]["h"], c.h) << c.key;
  }
  EXPECT_EQ(err(r["upper"]), "velto_window_ctl: unknown op");
  EXPECT_EQ(err(r["capital"]), "velto_window_ctl: unknown op");
  EXPECT_NE(err(r["width_text"]).find("width"), std::string::npos) << r["width_text"];
  for (const char* op : {"frameless", "framed", "front", "maximize", "fullscreen"})
    EXPECT_TRUE(resolved_null(r[op])) << op << ": " << r[op];
  std::this_thread::sleep_for(1500ms);  // the close request runs after the post
  closed->store(true);
  EXPECT_EQ(observe()["reopened"], true);
}

TEST_F(ShellE2E, PanelWindowsByLabel) {
  auto second_call = gate("/__second");
  platform.page(kApp, kStartPath, page(R"JS(
    const r = {};
    r.relative = await call('velto_open_window', { url: '/panel' });
    r.http = await call('velto_open_window', { url: 'http://app.velto.ir/panel' });
    r.foreign = await call('velto_open_window', { url: 'https://kemo.velto.ir/panel' });
    r.open = await call('velto_open_window',
        { url: 'https://app.velto.ir/panel', label: 'velto-battle-1 !', width: 300, height: 500, title: 'T' });
    await post(r);
    await go('/__second');
    await post({ again: await call('velto_open_window',
        { url: 'https://app.velto.ir/other-panel', label: 'velto-battle-1' }) });
  )JS"));
  platform.page(kApp, "/panel", page(R"JS(
    await until(() => innerWidth === 480, 3000);
    await post({ panel: early.panel, boot: typeof early.boot, w: innerWidth, h: innerHeight,
                 ready: await call('velto_app_ready'), geo: await geolocation() });
  )JS"));
  platform.page(kApp, "/other-panel", page("await post({ navigated: true });"));
  start();
  const json r = observe();
  EXPECT_EQ(err(r["relative"]), "velto_open_window: bad address");
  EXPECT_EQ(err(r["http"]), "velto_open_window: foreign host refused");
  EXPECT_EQ(err(r["foreign"]), "velto_open_window: foreign host refused");
  EXPECT_TRUE(resolved_null(r["open"])) << r["open"];

  const json panel = observe();
  EXPECT_EQ(panel["panel"], kStartUrl);
  EXPECT_EQ(panel["boot"], "undefined");
  EXPECT_EQ(panel["w"], 480);
  EXPECT_EQ(panel["h"], 500);
  // The label kept its allowed characters, so the access table lets it call
  // commands; it is still not the main window.
  EXPECT_EQ(err(panel["ready"]), "ready: not the application's own page");
  // No permission policy on panels: nothing grants the request.
  EXPECT_EQ(panel["geo"], 1);

  second_call->store(true);
  const json again = observe();
  EXPECT_TRUE(resolved_null(again["again"])) << again;
  std::this_thread::sleep_for(1500ms);
  for (const auto& request : platform.requests()) EXPECT_NE(request.path, "/other-panel");
}

// ------------------------------------------------------------ access

TEST_F(ShellE2E, AccessDependsOnOriginAndWindowLabel) {
  FakePlatform other_port(FakePlatformOptions{.port = 8443});
  FakePlatform plain_http(FakePlatformOptions{.port = 80, .tls = false});
  const std::string probe = R"JS(
    const params = new URLSearchParams(location.search);
    await post({ where: params.get('w') || location.origin, ready: await call('velto_app_ready') });
    if (params.get('next')) location.href = params.get('next');
  )JS";
  // The main window walks through origins; panel windows open under labels.
  platform.page(kApp, kStartPath, page(R"JS(
    await post({ where: 'start', ready: await call('velto_app_ready') });
    for (const label of ['velto-battle-1', 'private-x', 'velto-game', 'velto-battle', 'Main'])
      await call('velto_open_window', { url: 'https://app.velto.ir/probe?w=' + label, label });
    await go('/__walk');
    location.href = 'https://kemo.velto.ir/probe?next=' + encodeURIComponent(
        'https://a.b.velto.ir/probe?next=' + encodeURIComponent(
        'https://velto.ir/probe?next=' + encodeURIComponent(
        'https://other.example/probe?next=' + encodeURIComponent(
        'https://app.velto.ir:8443/probe?next=' + encodeURIComponent(
        'http://app.velto.ir/probe?next=' + encodeURIComponent('https://app.velto.ir/framed'))))));
  )JS"));
  for (const char* host : {kApp, "kemo.velto.ir", "a.b.velto.ir", "velto.ir", "other.example"})
    platform.page(host, "/probe", page(probe));
  other_port.page(kApp, "/probe", page(probe));
  plain_http.page(kApp, "/probe", page(probe));
  platform.page(kApp, "/framed", page(R"JS(
    const frame = document.createElement('iframe');
    frame.src = 'https://other.example/probe?w=frame';
    document.documentElement.appendChild(frame);
  )JS"));
  auto walk = gate("/__walk");
  start();

  const std::map<std::string, std::string> passes_access = {
      {"start", ""},
      {"velto-battle-1", "ready: not the application's own page"},
      {"private-x", "ready: not the application's own page"},
      {"https://kemo.velto.ir", "ready: not the application's own page"},
      {"https://a.b.velto.ir", "ready: not the application's own page"},
  };
  const std::vector<std::string> refused = {"velto-game",
                                            "velto-battle",
                                            "Main",
                                            "https://velto.ir",
                                            "https://other.example",
                                            "https://app.velto.ir:8443",
                                            "http://app.velto.ir",
                                            "frame"};
  std::map<std::string, json> seen;
  auto collect = [&](std::size_t count) {
    while (seen.size() < count) {
      auto o = platform.wait_observation(30s);
      if (!o) break;
      seen[(*o)["where"].get<std::string>()] = (*o)["ready"];
    }
  };
  collect(6);  // the start page and five panels
  walk->store(true);
  collect(6 + 5);  // four origins on this server and the foreign frame
  // The 8443 and plain-http servers keep their own observations.
  for (FakePlatform* server : {&other_port, &plain_http})
    if (auto o = server->wait_observation(20s))
      seen[(*o)["where"].get<std::string>()] = (*o)["ready"];

  for (const auto& [where, expected] : passes_access) {
    ASSERT_TRUE(seen.contains(where)) << where;
    if (expected.empty())
      EXPECT_TRUE(resolved_null(seen[where])) << where << ": " << seen[where];
    else
      EXPECT_EQ(err(seen[where]), expected) << where;
  }
  for (const auto& where : refused) {
    ASSERT_TRUE(seen.contains(where)) << where;
    EXPECT_NE(err(seen[where]).find("not allowed"), std::string::npos)
        << where << ": " << seen[where];
  }
}

// ------------------------------------------------------------ speech

TEST_F(ShellE2E, SpeechRunsTheServiceClientWithTheRules) {
  stand_ins.add("which");
  stand_ins.add("spd-say");
  platform.page(kApp, kStartPath, page(R"JS(
    const r = {};
    r.dash = await call('tts_speak', { text: '-hello', lang: 'fa-IR', rate: 0.333 });
    r.blank = await call('tts_speak', { text: ' \n\t ' });
    r.long = await call('tts_speak', { text: 'x'.repeat(500), lang: 'en_US' });
    r.nulls = await call('tts_speak', { text: ' y ', lang: null, rate: null });
    r.fast = await call('tts_speak', { text: 'z', rate: 7, lang: '' });
    r.slow = await call('tts_speak', { text: 'w', rate: 0 });
    r.stop = await call('tts_stop');
    await post(r);
  )JS"));
  start();
  const json r = observe();
  for (const char* key : {"dash", "blank", "long", "nulls", "fast", "slow", "stop"})
    EXPECT_TRUE(resolved_null(r[key])) << key << ": " << r[key];

  using Args = std::vector<std::string>;
  auto spoken = argvs(stand_ins.wait_for_calls("spd-say", 11));
  std::vector<Args> cancels, speaking;
  for (auto& a : spoken) (a == Args{"-C"} ? cancels : speaking).push_back(a);
  EXPECT_EQ(cancels.size(), 6u);  // five spoken texts and the stop; the blank text runs nothing
  std::vector<Args> expected = {
      {"-r", "-67", "-l", "fa", "--", "-hello"},
      {"-r", "0", "-l", "en", "--", std::string(400, 'x')},
      {"-r", "0", "--", " y "},
      {"-r", "100", "-l", "", "--", "z"},
      {"-r", "-90", "--", "w"},
  };
  std::ranges::sort(expected);
  std::ranges::sort(speaking);
  EXPECT_EQ(speaking, expected);
  EXPECT_EQ(argvs(stand_ins.calls("which")), std::vector<Args>(7, Args{"spd-say"}));
}

// Children of pid that have ended but were never collected.
std::vector<int> defunct_children(int pid) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == pid) found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

TEST_F(ShellE2E, FinishedChildrenAreCollected) {
  stand_ins.add("which");
  stand_ins.add("spd-say");
  platform.page(kApp, kStartPath, page(R"JS(
    if (early.panel !== location.href) return;
    for (let i = 0; i < 3; i++) await call('tts_speak', { text: 'hello ' + i });
    await post({ second: await call('velto_open_app_window', { url: 'https://app.velto.ir/app/short' }) });
  )JS"));
  // The second shell closes its window at once and ends.
  platform.page(kApp, "/app/short", page("await call('velto_window_ctl', { op: 'close' });"));
  start();
  EXPECT_TRUE(resolved_null(observe()["second"]));
  stand_ins.wait_for_calls("spd-say", 6);
  platform.wait_for_request([](const Request& r) { return r.path == "/app/short"; });
  std::vector<int> defunct;
  for (int i = 0; i < 50; ++i) {  // until the second shell has ended and been collected
    std::this_thread::sleep_for(100ms);
    defunct = defunct_children(shell->pid());
    if (defunct.empty() && i >= 20) break;
  }
  EXPECT_TRUE(defunct.empty()) << defunct.size() << " defunct children";
}

TEST_F(ShellE2E, AHungSpeechServiceDoesNotHoldTheWindow) {
  stand_ins.add("which");
  stand_ins.add("spd-say", {.sleep_seconds = 60});
  platform.page(kApp, kStartPath, page(R"JS(
    const begun = Date.now();
    const stop = await call('tts_stop');
    await post({ stop, waited_ms: Date.now() - begun });
  )JS"));
  start();
  const json r = observe(40s);
  EXPECT_TRUE(resolved_null(r["stop"])) << r;
  EXPECT_LT(r["waited_ms"].get<double>(), 30000) << "the cancel was waited for without a bound";
}

TEST_F(ShellE2E, SpeechAvailabilityIsProbedOnce) {
  stand_ins.add("which", {.exit_code = 1});
  stand_ins.add("spd-say");
  auto installed = gate("/__installed");
  platform.page(kApp, kStartPath, page(R"JS(
    const r = { before: await call('tts_available'), speak_before: await call('tts_speak', { text: 'a' }),
                stop_before: await call('tts_stop') };
    await post({ step: 1 });
    await go('/__installed');
    r.after = await call('tts_available');
    r.speak_after = await call('tts_speak', { text: 'a' });
    await post(r);
  )JS"));
  start();
  observe();
  stand_ins.add("which");  // the client "is installed" now
  installed->store(true);
  const json r = observe();
  EXPECT_EQ(r["before"]["ok"], false);
  EXPECT_EQ(err(r["speak_before"]), "no tts backend");
  EXPECT_TRUE(resolved_null(r["stop_before"])) << r;
  EXPECT_EQ(r["after"]["ok"], false);
  EXPECT_TRUE(resolved_null(r["speak_after"])) << r;
  EXPECT_EQ(stand_ins.calls("which").size(),
            4u);  // first tts_available, three probes of speak/stop
}

// ------------------------------------------------------------ permissions

TEST_F(ShellE2E, PermissionPolicyFollowsTheShownHost) {
  platform.page(kApp, kStartPath, page(R"JS(
    await post({ geo: await geolocation(), notify: await Notification.requestPermission() });
    location.href = 'https://kemo.velto.ir/elsewhere';
  )JS"));
  platform.page("kemo.velto.ir", "/elsewhere", page("await post({ geo: await geolocation() });"));
  start();
  const json own = observe();
  EXPECT_NE(own["geo"], 1) << own;  // anything but PERMISSION_DENIED: the request was granted
  EXPECT_EQ(own["notify"], "denied");
  const json other = observe();
  EXPECT_EQ(other["geo"], 1);
}

}  // namespace
