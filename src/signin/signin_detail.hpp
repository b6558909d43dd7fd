#pragma once
// The shell's sign-in internals shared by its sources and its tests.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace velto::signin::detail {

// The sign-out marker value this process last acted on; 0 at start.
extern std::atomic<int64_t> LAST_SIGNED_OUT_SEEN;

// Writes "[velto-signin] " + message + a line feed to standard error, in one write.
void log_line(std::string_view message);

// A blocking job's answer: a boolean, or the text the page gets.
using JobResult = std::expected<bool, std::string>;

// Blocking jobs; each builds its own context and logs one line.
JobResult run_mint_job(std::filesystem::path dir, std::string access_token);
JobResult run_adopt_job(std::filesystem::path dir, std::string ticket);
JobResult run_forget_job(std::filesystem::path dir);

// The web-view calls that the watcher's tick makes, so the rule runs without a
// display in tests. Each answers whether the request could be made.
struct WebViewCalls {
  std::function<bool()> current_address;
  std::function<bool(std::string_view)> navigate;
  std::function<void()> clear_website_data;
};
bool watch_signed_out_tick(const WebViewCalls& view, std::string_view start_address);
bool watch_signed_out_tick(fw::Window main_window, std::string_view start_address);
void watch_signed_out_elsewhere(fw::Window main_window, std::string start_address);

// The command-line mode's one line, where it goes and the exit code.
struct CliOutcome {
  bool to_stderr = false;
  std::string line;  // without its line feed
  int exit_code = 0;
};
CliOutcome signin_cli_outcome(bool signout, bool state);

}  // namespace velto::signin::detail
