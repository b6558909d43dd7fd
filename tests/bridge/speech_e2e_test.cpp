// Speech messages of a platform page, through the bridge script, the real
// command router and the recording stand-ins of `which` and `spd-say`.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"

namespace bridge_test {
namespace {

using Args = std::vector<std::string>;

struct ProbeCase {
  const char* name;
  int which_exit;  // the probe's answer: 0 finds the client
  bool available;
  std::size_t pongs;  // for three pings: the first, one while the probe is open, one after
};

// CTest names each case by what this prints.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class SpeechProbe : public BridgeE2E, public ::testing::WithParamInterface<ProbeCase> {};

// The first ping opens the probe; the second comes while the (slow) probe is
// still open; the page then learns the answer itself (commands are answered in
// order, so the bridge's probe was answered first) and pings a third time.
TEST_P(SpeechProbe, PongsFollowTheProbesAnswer) {
  const auto& c = GetParam();
  stand_ins.add("which", {.exit_code = c.which_exit, .sleep_seconds = 0.5});
  platform.page(kApp, "/app/carepane", page(R"JS(
    const pongs = [];
    const t0 = performance.now();
    addEventListener('message', e => {
      if (e.data && e.data.type === 'velto.tts.pong') pongs.push({ ms: performance.now() - t0, origin: e.origin });
    });
    postMessage({ type: 'velto.tts.ping' }, '*');
    postMessage({ type: 'velto.tts.ping' }, '*');
    await roundTrip();
    const answer = await call('tts_available');
    await settle();
    const afterProbe = pongs.length;
    postMessage({ type: 'velto.tts.ping' }, '*');
    await settle();
    await post({ answer, afterProbe, pongs });
  )JS"));
  start();
  const json seen = observe("pongs");
  EXPECT_EQ(seen["answer"], json({{"ok", c.available}}));
  ASSERT_EQ(seen["pongs"].size(), c.pongs) << seen;
  EXPECT_EQ(seen["afterProbe"], c.pongs == 0 ? 0 : 1)
      << "the ping sent while the probe was open got a pong";
  for (const auto& pong : seen["pongs"]) EXPECT_EQ(pong["origin"], "https://app.velto.ir");
  if (c.pongs > 0) {
    // `which` takes half a second: a pong sent before its answer comes well before that.
    EXPECT_GE(seen["pongs"][0]["ms"].get<double>(), 450.0) << seen;
  }
  EXPECT_EQ(argvs(stand_ins.calls("which")), std::vector<Args>{{"spd-say"}}) << "one probe";
}

INSTANTIATE_TEST_SUITE_P(Bridge, SpeechProbe,
                         ::testing::Values(ProbeCase{"Available", 0, true, 2},
                                           ProbeCase{"Unavailable", 1, false, 0}));

TEST_F(BridgeE2E, SpeakMessagesReachTheClientCutAndTrimmed) {
  struct SpeakCase {
    json message;
    Args spoken;  // empty: nothing reaches the shell
  };
  const std::string long_text = "  " + std::string(397, 'a') + " " + std::string(100, 'b');
  const std::vector<SpeakCase> cases = {
      {{{"text", long_text}}, {"-r", "0", "-l", "fa", "--", std::string(397, 'a')}},
      {{{"text", "hello"}, {"lang", "en_US"}, {"rate", 1.5}},
       {"-r", "50", "-l", "en", "--", "hello"}},
      {{{"text", "rate too high"}, {"lang", ""}, {"rate", 3}},
       {"-r", "0", "-l", "", "--", "rate too high"}},
      {{{"text", "سلام دنیا"}, {"rate", 2}}, {"-r", "100", "-l", "fa", "--", "سلام دنیا"}},
      {{{"text", " \n\t "}}, {}},
      {{{"text", 42}}, {}},
  };
  json messages = json::array();
  std::vector<Args> expected;
  for (const auto& c : cases) {
    json m = c.message;
    m["type"] = "velto.tts.speak";
    messages.push_back(m);
    if (!c.spoken.empty()) expected.insert(expected.end(), {Args{"-C"}, c.spoken});
  }
  // The page's own last speak and stop come after the frame has spoken.
  expected.insert(expected.end(),
                  {Args{"-C"}, Args{"-r", "0", "-l", "fa", "--", "last"}, Args{"-C"}});

  stand_ins.add("which");
  stand_ins.add("spd-say");
  platform.page("other.example", "/frame", R"(<!doctype html><script>
    parent.postMessage({ type: 'velto.tts.speak', text: 'from the frame' }, '*');
    parent.postMessage({ frameDone: [typeof window.__VELTO_DESKTOP__, typeof window.__VL_PANEL_URL] }, '*');
  </script>)");
  platform.page(kApp, "/app/carepane", page("const SPEAKS = " + messages.dump() + ";\n" + R"JS(
    const pongs = [];
    let frame = '', inFrame = null;
    addEventListener('message', e => {
      if (e.data && e.data.type === 'velto.tts.pong') pongs.push(e.origin);
      if (e.data && e.data.frameDone) { frame = e.origin; inFrame = e.data.frameDone; }
    });
    postMessage({ type: 'velto.tts.stop' }, '*');  // before any probe: nothing to stop
    postMessage({ type: 'velto.tts.ping' }, '*');
    if (!await until(() => pongs.length === 1, 10000)) throw new Error('no pong');
    for (const m of SPEAKS) postMessage(m, '*');
    const iframe = document.createElement('iframe');
    iframe.src = 'https://other.example/frame';
    document.documentElement.appendChild(iframe);
    if (!await until(() => frame !== '', 10000)) throw new Error('the frame did not speak');
    postMessage({ type: 'velto.tts.speak', text: 'last' }, '*');
    postMessage({ type: 'velto.tts.stop' }, '*');
    await settle();
    await post({ frame, inFrame, pongs, desktop: window.__VELTO_DESKTOP__ });
  )JS"));
  start();
  const json seen = observe("frame");
  EXPECT_EQ(seen["desktop"], true);
  EXPECT_EQ(seen["frame"], "https://other.example");
  EXPECT_EQ(seen["inFrame"], json({"undefined", "undefined"}))
      << "the script runs in the top frame only";
  EXPECT_EQ(seen["pongs"], json::array({"https://app.velto.ir"}));

  // The speaking client is not waited for, so its calls may be recorded out of order.
  auto spoken = argvs(stand_ins.wait_for_calls("spd-say", expected.size(), 20s));
  std::ranges::sort(spoken);
  std::ranges::sort(expected);
  EXPECT_EQ(spoken, expected);
  // One probe, then a fresh look-up for every speak and for the stop.
  const std::size_t speaks = std::ranges::count(expected, Args{"-C"}) - 1;
  EXPECT_EQ(stand_ins.calls("which").size(), 1 + speaks + 1);
}

}  // namespace
}  // namespace bridge_test
