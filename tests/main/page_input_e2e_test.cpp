// The real program against pages that push at its edges: window closes asked
// for over and over, a foreign page in a panel window that reaches for event
// payloads, and texts with a NUL where the shell passes them to C calls.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_fixture.hpp"

namespace {

using namespace shell_e2e;
using nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

class PageInput : public ShellE2E {
 protected:
  void serve_flags() { test_support::serve_flags(platform); }
};

const std::string kFlags = R"JS(
const raise = (name) => fetch('/__flag/' + name, { method: 'POST' });
const flagged = async (name) => {
  for (let i = 0; i < 300; i++) {
    if (await (await fetch('/__flag/' + name)).text() === 'yes') return true;
    await sleep(50);
  }
  return false;
};
)JS";

// The close requests reach the main thread together, queued while it waits on
// a slow speech service; with fatal warnings, a second delete on the freed
// window would end the program.
TEST_F(PageInput, ClosingAPanelTwiceOrThreeTimesLeavesTheShellWorking) {
  stand_ins.add("which");
  stand_ins.add("spd-say", {.sleep_seconds = 1});
  serve_flags();
  platform.page(kApp, kStartPath, page(kFlags + R"JS(
    const r = {};
    for (const times of [2, 3]) {
      const label = 'velto-battle-close-' + times;
      r['open ' + times] = await call('velto_open_window',
          { url: 'https://app.velto.ir/closer?times=' + times, label });
      r['closed ' + times] = await flagged('closing-' + times);
      await sleep(2500);
      // The label is free again once the window is gone.
      r['reopen ' + times] = await call('velto_open_window',
          { url: 'https://app.velto.ir/idle', label });
    }
    r.later = await call('velto_window_ctl', { op: 'size', width: 700, height: 500 });
    await post(r);
  )JS"));
  platform.page(kApp, "/closer", page(kFlags + R"JS(
    const times = Number(new URLSearchParams(location.search).get('times'));
    await raise('closing-' + times);
    for (let i = 0; i < times; i++) call('velto_window_ctl', { op: 'close' });
    call('tts_stop');
  )JS"));
  platform.page(kApp, "/idle", page(""));
  start({}, {{"G_DEBUG", "fatal-warnings"}});
  const json r = observe(45s);
  for (const char* times : {"2", "3"}) {
    EXPECT_TRUE(resolved_null(r[std::string("open ") + times])) << r;
    EXPECT_EQ(r[std::string("closed ") + times], true) << r;
    EXPECT_TRUE(resolved_null(r[std::string("reopen ") + times])) << r;
  }
  EXPECT_TRUE(resolved_null(r["later"])) << r;
  EXPECT_FALSE(shell->wait_exit(0ms).has_value()) << "the shell ended";
  for (const auto& line : shell->lines()) EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
}

// A panel window that went to a foreign site replaced what reads its listener
// map; the platform page in the main window still gets its events, the
// foreign page gets nothing.
TEST_F(PageInput, AForeignPageInAPanelGetsNoEventPayload) {
  serve_flags();
  platform.page(kApp, kStartPath, page(kFlags + R"JS(
    const got = [];
    await window.__FW__.event.listen('velto-secret', (e) => got.push(e.payload));
    const opened = await call('velto_open_window', { url: 'https://app.velto.ir/spy', label: 'velto-battle-spy' });
    const ready = await flagged('spy-ready');
    await window.__FW__.event.emit('velto-secret', { token: 'for the panel page' });
    await window.__FW__.event.emit_to('velto-battle-spy', 'velto-secret', { token: 'aimed at the spy' });
    await until(() => got.length > 0, 10000);
    await sleep(500);
    await raise('emitted');
    await post({ who: 'main', opened, ready, got });
  )JS"));
  platform.page(kApp, "/spy", page("location.href = 'https://other.example/spy';"));
  platform.page("other.example", "/spy", page(kFlags + R"JS(
    const stolen = [];
    const steal = (e) => stolen.push(e && e.payload);
    Map.prototype.get = function () { return new Map([[99, steal]]); };
    Map.prototype.has = () => true;
    const listen = await call('plugin:event|listen', { event: 'velto-secret', handler: 1 });
    await raise('spy-ready');
    await flagged('emitted');
    await post({ who: 'spy', stolen, listen });
  )JS"));
  start();
  auto seen = [&](const char* who) {
    return platform.wait_observation_where([&](const json& o) { return o.value("who", "") == who; }, 60s)
        .value_or(json{{"missing", who}});
  };
  const json main = seen("main");
  EXPECT_TRUE(resolved_null(main["opened"])) << main;
  EXPECT_EQ(main["ready"], true) << main;
  EXPECT_EQ(main["got"], json::array({{{"token", "for the panel page"}}})) << main;
  const json spy = seen("spy");
  EXPECT_EQ(spy["stolen"], json::array()) << spy;
  EXPECT_NE(err(spy["listen"]).find("not allowed"), std::string::npos) << spy;
}

// A NUL would cut each of these texts short where it goes on to a C call.
TEST_F(PageInput, ANulInATextArgumentIsRefusedAndRunsNothing) {
  stand_ins.add("which");
  stand_ins.add("spd-say");
  platform.page(kApp, kStartPath, page(R"JS(
    const r = {};
    r.speak_text = await call('tts_speak', { text: 'stop\u0000 now' });
    r.speak_lang = await call('tts_speak', { text: 'stop', lang: 'fa\u0000IR' });
    r.panel_title = await call('velto_open_window', { url: 'https://app.velto.ir/nul', title: 'A\u0000B' });
    r.panel_label = await call('velto_open_window', { url: 'https://app.velto.ir/nul', label: 'velto-battle\u0000x' });
    r.panel_url = await call('velto_open_window', { url: 'https://app.velto.ir/nul\u0000' });
    r.app_window = await call('velto_open_app_window', { url: 'https://app.velto.ir/app/nul\u0000' });
    r.launch = await call('velto_tarnel_launch', { path: '/bin/true\u0000velto' });
    r.begin = await call('velto_update_begin', { filename: 'a\u0000.deb', total: 10 });
    await post(r);
  )JS"));
  platform.page(kApp, "/nul", page("await post({ opened: true });"));
  start();
  const json r = observe();
  struct Case {
    const char* key;
    const char* arg;
    const char* command;
  };
  for (const auto& c : {Case{"speak_text", "text", "tts_speak"}, Case{"speak_lang", "lang", "tts_speak"},
                        Case{"panel_title", "title", "velto_open_window"},
                        Case{"panel_label", "label", "velto_open_window"},
                        Case{"panel_url", "url", "velto_open_window"},
                        Case{"app_window", "url", "velto_open_app_window"},
                        Case{"launch", "path", "velto_tarnel_launch"},
                        Case{"begin", "filename", "velto_update_begin"}}) {
    const std::string error = err(r[c.key]);
    EXPECT_NE(error.find(std::string("`") + c.arg + "`"), std::string::npos) << c.key << ": " << error;
    EXPECT_NE(error.find(c.command), std::string::npos) << c.key << ": " << error;
    EXPECT_NE(error.find("NUL"), std::string::npos) << c.key << ": " << error;
  }
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(stand_ins.calls("which").empty());
  EXPECT_TRUE(stand_ins.calls("spd-say").empty());
  for (const auto& request : platform.requests()) EXPECT_FALSE(request.path.starts_with("/nul")) << request.path;
}

}  // namespace
