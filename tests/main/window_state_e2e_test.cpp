// Window states that only a window manager carries out: maximize, full screen
// and the way back through op "size".
#include "e2e_fixture.hpp"

namespace {

using namespace shell_e2e;
using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(ShellE2E, MainWindowStartsMaximized) {
  platform.page(kApp, kStartPath, page(R"JS(
    await until(() => innerWidth > 1600, 5000);
    await post({ w: innerWidth, screen: screen.availWidth });
  )JS"));
  start();
  const json seen = observe();
  EXPECT_GT(seen["w"].get<int>(), 1600) << seen;
}

TEST_F(ShellE2E, WindowOpsChangeAndRestoreTheState) {
  platform.page(kApp, kStartPath, page(R"JS(
    await call('velto_open_window', { url: 'https://app.velto.ir/ctl', label: 'velto-battle-ctl' });
  )JS"));
  platform.page(kApp, "/ctl", page(R"JS(
    const r = {};
    const step = async (args, pred) => {
      const res = await call('velto_window_ctl', args);
      await until(pred, 5000);
      return { res, w: innerWidth, h: innerHeight };
    };
    r.start = { w: innerWidth, h: innerHeight };
    r.maximize = await step({ op: 'maximize' }, () => innerWidth > 1600);
    r.size_after_maximize = await step({ op: 'size' }, () => innerWidth === 1280 && innerHeight === 800);
    r.fullscreen = await step({ op: 'fullscreen' }, () => innerWidth === screen.width && innerHeight === screen.height);
    r.size_after_fullscreen = await step({ op: 'size', width: 700, height: 500 },
                                         () => innerWidth === 700 && innerHeight === 500);
    r.screen = { w: screen.width, h: screen.height };
    await post(r);
  )JS"));
  start();
  const json r = observe(60s);
  for (const char* key : {"maximize", "size_after_maximize", "fullscreen", "size_after_fullscreen"})
    EXPECT_TRUE(resolved_null(r[key]["res"])) << key << ": " << r[key];
  EXPECT_GT(r["maximize"]["w"].get<int>(), 1600) << r;
  EXPECT_EQ(r["size_after_maximize"]["w"], 1280) << r;
  EXPECT_EQ(r["size_after_maximize"]["h"], 800) << r;
  EXPECT_EQ(r["fullscreen"]["w"], r["screen"]["w"]) << r;
  EXPECT_EQ(r["fullscreen"]["h"], r["screen"]["h"]) << r;
  EXPECT_EQ(r["size_after_fullscreen"]["w"], 700) << r;
  EXPECT_EQ(r["size_after_fullscreen"]["h"], 500) << r;
}

}  // namespace
