#pragma once
// The shell's side of the shared sign-in: page commands, the start-up hand-off,
// the sign-out watch and the command-line mode.
#include <optional>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

namespace velto::signin {

// Page commands. velto_signin_state runs on the main thread; the others are
// bodies of detached worker tasks. Each reads its own arguments and answers
// through the resolver.
void velto_signin_state(fw::Invoke call);
void velto_signin_mint(fw::Invoke call);
void velto_signin_share(fw::Invoke call);
void velto_signin_forget(fw::Resolver resolver);
void velto_signin_forget_here(fw::Invoke call);

// Setup step 2: the hand-off URL, or nothing; logs one line. Main thread.
std::optional<std::string> shared_signin_startup(std::string_view start_address);

// Setup step 9: focus handler and watcher thread on the main window, when the
// shared sign-in is on. Main thread.
void start_signout_watch(fw::Window main_window, std::string start_address);

// Before the program ends: gives a sign-in job that holds the device lock a
// few seconds to finish, then releases what is still held, and takes no lock
// after. Main thread, once the event loop has ended.
void release_locks_before_exit();

// The command-line mode: prints one line and ends the process. SIGTERM,
// SIGINT and SIGHUP end it too, after a held device lock is released.
[[noreturn]] void run_signin_cli(bool signout, bool state);

}  // namespace velto::signin
