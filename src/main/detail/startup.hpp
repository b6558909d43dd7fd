#pragma once
// Start-up pieces that tests drive without a display.
#include <functional>
#include <string>

#include "framework/framework.hpp"

namespace velto::detail {

inline constexpr std::size_t kContextStackSize = 8u * 1024 * 1024;

// Runs make on a thread of its own with an 8 MiB stack and waits for it. When
// make throws, writes the one-line context failure message to standard error
// and ends the process with code 101.
fw::AppContext build_context_on_large_stack(std::function<fw::AppContext()> make);

// The main window: label "main", the window address when it begins with
// "http" (else the embedded index.html), 1280 x 800, at least 480 x 360,
// maximized, without the framework's drag-and-drop handling.
fw::WindowOptions main_window_options(const std::string& window_address, std::string title,
                                      std::string init_script);

// Makes SIGTERM, SIGINT and SIGHUP ask app's event loop to end (code 0), the
// way the last window closing does; signals the caller ignores stay ignored.
// Main thread, before the loop runs.
void end_loop_on_signals(const fw::App& app);

}  // namespace velto::detail
