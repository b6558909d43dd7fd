#pragma once
// The shell core: program start-up, the setup step that opens the main window,
// and the command router that every permitted page call ends in.
#include <string>

#include "framework/framework.hpp"

namespace velto {

// The program's entry: builds the configuration, picks the road (command-line
// sign-in or the windowed shell), runs the event loop and ends the process
// with its exit code. Main thread; never returns.
[[noreturn]] void shell_main(int argc, char** argv);

// The setup step: runs once on the main thread when the event loop starts.
// Fails only with the framework's error when the main window cannot be made.
fw::Status setup_shell(fw::App& app, std::string title, std::string start_address);

// The command router: true for the shell's command names (the outcome then
// reaches the page through the call's resolver), false for any other name.
// Main thread, one call at a time.
bool invoke_handler(fw::Invoke call);

}  // namespace velto
