// The sign-out watcher: notices a sign-out made by any program of the family
// through the grown marker, then wipes this program's web data and shows the
// start page, where the platform asks for a sign-in again.
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shared_signin/shared_signin.hpp"
#include "signin_detail.hpp"
#include "url/url.hpp"
#include "velto/signin.hpp"

namespace velto::signin {
namespace detail {

namespace ss = shared_signin;

bool watch_signed_out_tick(const WebViewCalls& view, std::string_view start_address) {
  const int64_t marker = ss::read_signed_out_at(ss::signin_dir());
  if (marker <= LAST_SIGNED_OUT_SEEN.load()) return view.current_address();
  LAST_SIGNED_OUT_SEEN.exchange(marker);
  log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
  view.clear_website_data();
  // Always the start address, never a hand-off URL: a ticket is used once.
  if (const auto start = url::parse(start_address)) return view.navigate(start->href());
  return view.current_address();
}

bool watch_signed_out_tick(fw::Window main_window, std::string_view start_address) {
  const WebViewCalls view{
      [&] { return main_window.url().has_value(); },
      [&](std::string_view address) { return main_window.navigate(address).has_value(); },
      [&] { (void)main_window.clear_website_data(); },
  };
  return watch_signed_out_tick(view, start_address);
}

void watch_signed_out_elsewhere(fw::Window main_window, std::string start_address) {
  using namespace std::chrono_literals;
  do {
    std::this_thread::sleep_for(1500ms);
  } while (watch_signed_out_tick(main_window, start_address));
}

}  // namespace detail

void start_signout_watch(fw::Window main_window, std::string start_address) {
  if (!shared_signin::shared_signin_enabled()) return;
  (void)main_window.on_focus_gained(
      [main_window, start_address] { (void)detail::watch_signed_out_tick(main_window, start_address); });
  try {
    std::thread(detail::watch_signed_out_elsewhere, std::move(main_window), std::move(start_address)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    std::abort();
  }
}

}  // namespace velto::signin
