/*
 * Runs the sign-out watch one tick at a time against a fake web view and a scratch directory, and
 * checks what a tick clears, where it navigates, what it logs and what it returns. The environment
 * points the watch at a directory whose signed-out-at file holds an integer, and the global
 * LAST_SIGNED_OUT_SEEN holds the last value acted on. That global outlives a test, so it is set
 * before the ticks run.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "signin_detail.hpp"
#include "test_env.hpp"

namespace detail = velto::signin::detail;
using signin_test::ScopedEnv;
using signin_test::ScratchDir;

namespace {

// The callbacks capture `this`, so a FakeView has to stay in place while the calls it handed out
// are in use.
struct FakeView {
  bool alive = true;
  int clears = 0;
  std::vector<std::string> navigations;

  detail::WebViewCalls calls() {
    return {[this] { return alive; },
            [this](std::string_view address) {
              // Recorded even when the view is gone, so a row can expect both a navigation and a
              // false return.
              navigations.emplace_back(address);
              return alive;
            },
            [this] { ++clears; }};
  }
};

struct TickCase {
  const char* name;
  std::optional<int64_t> marker;  // nothing: no marker file
  int64_t last_seen;
  std::string start;
  bool alive;
  // Kept apart from `navigations`: a start address that is not a URL still clears, logs and
  // advances the marker, but navigates nowhere.
  bool acts;
  std::vector<std::string> navigations;
};

TEST(SignoutWatch, Tick) {
  const TickCase cases[] = {
      {"no marker", std::nullopt, 0, "https://app.velto.ir/app/x", true, false, {}},
      {"marker already seen", 500, 500, "https://app.velto.ir/app/x", true, false, {}},
      {"older marker", 400, 500, "https://app.velto.ir/app/x", true, false, {}},
      {"view gone, nothing new", 500, 500, "https://app.velto.ir/app/x", false, false, {}},
      {"grown marker", 501, 500, "https://APP.velto.ir/app/x?a=1", true, true, {"https://app.velto.ir/app/x?a=1"}},
      {"grown marker, view gone", 501, 500, "https://app.velto.ir/", false, true, {"https://app.velto.ir/"}},
      {"negative marker above older one", -5, -9, "https://app.velto.ir/", true, true, {"https://app.velto.ir/"}},
      {"start address not a URL", 501, 500, "not a url", true, true, {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ScopedEnv env{{"VELTO_SIGNIN_DIR", dir.path().string()}};
    if (c.marker) std::ofstream(dir.path() / "signed-out-at") << *c.marker << "\n";
    detail::LAST_SIGNED_OUT_SEEN = c.last_seen;
    FakeView view;
    view.alive = c.alive;

    testing::internal::CaptureStderr();
    const bool keep = detail::watch_signed_out_tick(view.calls(), c.start);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(keep, c.alive) << c.name;
    EXPECT_EQ(view.navigations, c.navigations) << c.name;
    EXPECT_EQ(view.clears, c.acts ? 1 : 0) << c.name;
    // Only rows with a marker set `acts`, so the optional is never dereferenced empty.
    EXPECT_EQ(detail::LAST_SIGNED_OUT_SEEN.load(), c.acts ? *c.marker : c.last_seen) << c.name;
    EXPECT_EQ(log, c.acts ? "[velto-signin] signed out elsewhere: clearing this app's cookies and showing the "
                            "sign-in wall\n"
                          : "")
        << c.name;
  }
}

TEST(SignoutWatch, ActsOncePerSignOut) {
  ScratchDir dir;
  ScopedEnv env{{"VELTO_SIGNIN_DIR", dir.path().string()}};
  std::ofstream(dir.path() / "signed-out-at") << "77\n";
  detail::LAST_SIGNED_OUT_SEEN = 0;
  FakeView view;
  testing::internal::CaptureStderr();
  // The first tick finds 77 above 0 and stores it; the next two compare 77 with 77 and do nothing.
  for (int i = 0; i < 3; ++i) detail::watch_signed_out_tick(view.calls(), "https://app.velto.ir/");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(view.clears, 1);
  EXPECT_EQ(view.navigations.size(), 1u);
}

}  // namespace
