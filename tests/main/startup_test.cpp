// Start-up pieces that need no display: the configuration thread.
#include "detail/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace {

std::size_t current_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(ConfigurationThread, BuildsOnAnEightMebibyteStack) {
  std::size_t seen = 0;
  fw::AppContext context = velto::detail::build_context_on_large_stack([&] {
    seen = current_stack_size();
    fw::AppContext made;
    made.config.product_name = "made on the thread";
    return made;
  });
  EXPECT_GE(seen, velto::detail::kContextStackSize);
  EXPECT_EQ(context.config.product_name, "made on the thread");
}

TEST(ConfigurationThread, AFailingConstructionExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(velto::detail::build_context_on_large_stack(
                  []() -> fw::AppContext { throw std::runtime_error("bad built-in pattern"); }),
              ::testing::ExitedWithCode(101), "application context panicked during creation");
}

}  // namespace

namespace {

TEST(MainWindow, OptionsFollowTheWindowAddress) {
  struct Case {
    const char* address;
    bool external;
    std::string opened;
  };
  const Case cases[] = {
      {"https://APP.velto.ir/app/carepane?x=1", true, "https://app.velto.ir/app/carepane?x=1"},
      {"http://app.velto.ir/", true, "http://app.velto.ir/"},
      {"index.html", false, "index.html"},
      {"htt", false, "index.html"},
  };
  for (const auto& c : cases) {
    const auto options = velto::detail::main_window_options(c.address, "Care Pane", "SCRIPT");
    const auto* external = std::get_if<fw::WindowOptions::External>(&options.address);
    const auto* local = std::get_if<fw::WindowOptions::Local>(&options.address);
    ASSERT_EQ(external != nullptr, c.external) << c.address;
    EXPECT_EQ(external ? external->url : local->path, c.opened) << c.address;
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.title, "Care Pane");
    EXPECT_EQ(options.width, 1280);
    EXPECT_EQ(options.height, 800);
    EXPECT_EQ(options.min_size, (std::pair{480.0, 360.0}));
    EXPECT_TRUE(options.maximized);
    EXPECT_FALSE(options.file_drop);
    EXPECT_FALSE(options.focused);
    EXPECT_EQ(options.init_script, "SCRIPT");
  }
}

TEST(MainWindow, AnUnparsableHttpAddressIsAProgrammingFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(velto::detail::main_window_options("http://[bad", "t", ""), "invalid start address");
}

}  // namespace
