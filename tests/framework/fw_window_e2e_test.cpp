// Window operations called from a worker thread, as asynchronous commands
// call them, on a real X server with a window manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support/process.hpp"

using namespace test_support;
using nlohmann::json;

namespace {

// The tests share this one folder and nothing empties it, so each test writes the pages it needs
// before it starts the program. An existing folder is no error.
std::filesystem::path page_dir() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp ? tmp : "/tmp") / "fw-window-pages";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(FrameworkWindows, OperationsRunOnTheMainThreadAndFailOnceTheWindowIsGone) {
  const auto dir = page_dir();
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the page
  // is complete on disk before the program starts.
  std::ofstream(dir / "blank.html") << "<!doctype html><p>blank</p>";
  // Each step gives one result, and the checks below go by position, counted from 0: the
  // zero-width 'size' is 15, the two 'open' steps are 16 and 17, and 'await_focus' is 30. Adding
  // or moving a step shifts every later index. 'open' makes the new window the target of the
  // following steps, and that stays so after it closes, until ['use', 'main'].
  std::ofstream(dir / "index.html") << R"(<!doctype html><script>
    const steps = [
      ['size', 1000.5, 700], ['center'], ['maximize'], ['await_maximized', true], ['unmaximize'],
      ['await_maximized', false], ['fullscreen', true], ['fullscreen', false], ['decorations', false],
      ['decorations', true], ['show'], ['focus'], ['is_visible'], ['url'], ['clear_data'],
      ['size', 0, 10],
      ['open', 'granted-2'], ['open', 'granted-2'], ['url'], ['navigate', 'not a url'], ['close'],
      ['await_gone'], ['size', 800, 600], ['url'], ['is_visible'],
      ['use', 'main'], ['watch_focus'], ['open', 'granted-3'], ['use', 'main'], ['focus'], ['await_focus', 1],
    ];
    __FW__.core.invoke('window_script', { steps })
      .then((results) => __FW__.core.invoke('report', { results }),
            (error) => __FW__.core.invoke('report', { error }));
  </script>)";

  ChildProcess app(ProcessOptions{.argv = {FW_TEST_APP, "--assets", dir.string(), "--local", "index.html"}});
  auto line = app.wait_for_stdout_line("REPORT ", 60s);
  ASSERT_TRUE(line.has_value());
  // "REPORT " is 7 characters long, so the JSON starts 7 past the place where it is found,
  // whatever stands before it on the line.
  const json seen = json::parse(line->substr(line->find("REPORT ") + 7));
  // The page reports 'error' in place of 'results' when the script call itself is rejected, and
  // this prints what it sent.
  ASSERT_TRUE(seen.contains("results")) << seen;
  const json& r = seen["results"];
  // The answers to steps 0 to 14. The two waits (3 and 5) and is_visible (12) answer true, url
  // (13) answers with text, and the rest say "ok".
  const json expected_start = json::array({"ok", "ok", "ok", true, "ok", true, "ok", "ok", "ok", "ok", "ok", "ok",
                                           true, "fw://localhost/index.html", "ok"});
  for (size_t i = 0; i < expected_start.size(); ++i) EXPECT_EQ(r.at(i), expected_start[i]) << "step " << i << ": " << r;

  // Failed steps answer with an object holding "err". value() works on objects only, so a step
  // that answered plain "ok" throws here and fails the test.
  auto error_at = [&](size_t i) { return r.at(i).value("err", std::string()); };
  EXPECT_NE(error_at(15).find("invalid window size"), std::string::npos) << r;
  EXPECT_EQ(r.at(16), "ok") << r;
  EXPECT_NE(error_at(17).find("granted-2"), std::string::npos) << "a second window with an open label: " << r;
  // No 'use' comes between, so this also shows that the refused second 'open' left the first
  // granted-2 window as the target.
  EXPECT_EQ(r.at(18), "fw://localhost/blank.html") << r;
  EXPECT_NE(error_at(19).find("invalid url"), std::string::npos) << r;
  EXPECT_EQ(r.at(20), "ok") << r;
  EXPECT_EQ(r.at(21), true) << "the closed window leaves the label map: " << r;
  EXPECT_NE(error_at(22).find("window not found"), std::string::npos) << r;
  EXPECT_NE(error_at(23).find("window not found"), std::string::npos) << r;
  // For a window that is gone, asking whether it is visible is answered with false, while resizing
  // it or reading its url is an error.
  EXPECT_EQ(r.at(24), false) << r;
  EXPECT_EQ(r.at(30), true) << "focus handler ran after the window regained focus: " << r;
}

// Each close request queues a delete for the window; the first destroys it,
// so the others must never be queued. A warning is fatal here, as it is where
// GTK runs with fatal warnings.
TEST(FrameworkWindows, AWindowClosesOnceHoweverOftenItIsAsked) {
  const auto dir = page_dir();
  std::ofstream(dir / "blank.html") << "<!doctype html><p>blank</p>";
  // Each round goes back to 'main' before closing, so the script no longer targets the window
  // being closed. The page then polls up to 100 times, 50 ms apart, until the label is unknown.
  // After a further half second it opens one more window, which shows that the program still
  // works.
  std::ofstream(dir / "index.html") << R"(<!doctype html><script>
    (async () => {
      const r = {};
      for (const [label, times] of [['granted-2', 2], ['granted-3', 3]]) {
        await __FW__.core.invoke('window_script', { steps: [['open', label], ['use', 'main']] });
        r[label] = await __FW__.core.invoke('close', { label, times });
        let gone = false;
        for (let i = 0; i < 100 && !gone; i++) {
          const [use] = await __FW__.core.invoke('window_script', { steps: [['use', label]] });
          gone = use.err === 'no such window';
          if (!gone) await new Promise((done) => setTimeout(done, 50));
        }
        r[label + ' gone'] = gone;
      }
      await new Promise((done) => setTimeout(done, 500));
      r.later = await __FW__.core.invoke('window_script', { steps: [['open', 'granted-4'], ['url']] });
      await __FW__.core.invoke('report', r);
    })().catch((error) => __FW__.core.invoke('report', { error: String(error) }));
  </script>)";

  ChildProcess app(ProcessOptions{.argv = {FW_TEST_APP, "--assets", dir.string(), "--local", "index.html"},
                                  .env = {{"G_DEBUG", "fatal-warnings"}}});
  auto line = app.wait_for_stdout_line("REPORT ", 60s);
  ASSERT_TRUE(line.has_value()) << "the program ended: " << testing::PrintToString(app.lines());
  const json r = json::parse(line->substr(line->find("REPORT ") + 7));
  // A braced list of pairs whose first elements are strings becomes a JSON object, so this is
  // {"err": "the window is closing"} and not an array.
  const json closing = {{"err", "the window is closing"}};
  // Every close request is accepted, but a show that follows them is refused. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(r["granted-2"], (json{{"closes", {"ok", "ok"}}, {"show", closing}})) << r;
  EXPECT_EQ(r["granted-3"], (json{{"closes", {"ok", "ok", "ok"}}, {"show", closing}})) << r;
  EXPECT_EQ(r["granted-2 gone"], true) << r;
  EXPECT_EQ(r["granted-3 gone"], true) << r;
  EXPECT_EQ(r["later"], json::array({"ok", "fw://localhost/blank.html"})) << r;
  // A late warning could still end the program after its report, so it gets one more second.
  // Waiting 0 ms then only asks whether it has exited.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app.wait_exit(0ms).has_value()) << "the program ended";
}

// GTK and the engine take these texts as C strings, which end at a NUL.
TEST(FrameworkWindows, WindowTextsWithANulAreRefused) {
  const auto dir = page_dir();
  std::ofstream(dir / "index.html") << R"(<!doctype html><script>
    __FW__.core.invoke('window_script', { steps: [['open', 'granted-\u0000x'], ['navigate', 'https://other.example/\u0000x'], ['url']] })
      .then((results) => __FW__.core.invoke('report', { results }),
            (error) => __FW__.core.invoke('report', { error }));
  </script>)";
  ChildProcess app(ProcessOptions{.argv = {FW_TEST_APP, "--assets", dir.string(), "--local", "index.html"}});
  auto line = app.wait_for_stdout_line("REPORT ", 60s);
  ASSERT_TRUE(line.has_value());
  // Without "results" this is an empty array, and the size check stops the test before r[0] to
  // r[2] are read.
  const json r = json::parse(line->substr(line->find("REPORT ") + 7)).value("results", json::array());
  ASSERT_EQ(r.size(), 3u) << r;
  EXPECT_NE(r[0].value("err", "").find("label holds a NUL"), std::string::npos) << r;
  EXPECT_NE(r[1].value("err", "").find("invalid url"), std::string::npos) << r;
  // Neither refused step had an effect: the target is still the first window, and it still shows
  // its own page.
  EXPECT_EQ(r[2], "fw://localhost/index.html") << r;
}

// The way back from a maximized or full-screen window: leave both, resize, center.
TEST(FrameworkWindows, CenteringRightAfterAResizeUsesTheNewSize) {
  struct Case {
    const char* row;
    // Pasted into the page as script source, so it must be a valid array of steps.
    const char* before;  // steps that bring the window into its starting state
  } cases[] = {
      {"normal window", "[]"},
      {"maximized window", "[['maximize'], ['await_maximized', true]]"},
  };
  for (const auto& c : cases) {
    const auto dir = page_dir();
    // The four steps go in one call with no wait between them, so 'center' runs while the resize
    // may still be under way. The page then waits up to 5 seconds for the new inner size, and 300
    // ms more for the position to settle, before it reports.
    std::ofstream(dir / "index.html") << R"(<!doctype html><script>
      const pause = (ms) => new Promise((r) => setTimeout(r, ms));
      (async () => {
        await pause(300);
        await __FW__.core.invoke('window_script', { steps: )" << c.before << R"( });
        const results = await __FW__.core.invoke('window_script', {
          steps: [['fullscreen', false], ['unmaximize'], ['size', 1280, 800], ['center']] });
        for (let i = 0; i < 100 && (innerWidth !== 1280 || innerHeight !== 800); i++) await pause(50);
        await pause(300);
        await __FW__.core.invoke('report', { results, x: screenX, y: screenY, w: innerWidth, h: innerHeight,
                                             aw: screen.availWidth, ah: screen.availHeight });
      })();
    </script>)";

    // Each row starts a program of its own, so the window state of one row does not carry into the
    // next.
    ChildProcess app(ProcessOptions{.argv = {FW_TEST_APP, "--assets", dir.string(), "--local", "index.html"}});
    auto line = app.wait_for_stdout_line("REPORT ", 60s);
    ASSERT_TRUE(line.has_value()) << c.row;
    const json seen = json::parse(line->substr(line->find("REPORT ") + 7));
    ASSERT_EQ(seen["results"], json::array({"ok", "ok", "ok", "ok"})) << c.row << ": " << seen;
    // The position means nothing unless the resize took place, so a wrong size ends the test here.
    ASSERT_EQ(seen["w"], 1280) << c.row << ": " << seen;
    ASSERT_EQ(seen["h"], 800) << c.row << ": " << seen;
    // On a screen 1920 wide the left edge belongs at (1920 - 1280) / 2 = 320. Centering with an
    // old width of 800 would give 560. One pixel is allowed for rounding.
    EXPECT_NEAR(seen["x"].get<int>(), (seen["aw"].get<int>() - 1280) / 2, 1) << c.row << ": " << seen;
    EXPECT_NEAR(seen["y"].get<int>(), (seen["ah"].get<int>() - 800) / 2, 1) << c.row << ": " << seen;
  }
}

}  // namespace
