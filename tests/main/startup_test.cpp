// Start-up pieces that need no display: the configuration thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "detail/startup.hpp"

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
  EXPECT_EXIT(velto::detail::build_context_on_large_stack(
                  []() -> fw::AppContext { throw std::runtime_error("bad built-in pattern"); }),
              ::testing::ExitedWithCode(101), "application context panicked during creation");
}

}  // namespace
