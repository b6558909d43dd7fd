// The command-line mode: report or end the shared sign-in with one line and
// an exit code, without any window.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shared_signin/shared_signin.hpp"
#include "signin_detail.hpp"
#include "velto/signin.hpp"

namespace velto::signin {
namespace detail {

namespace ss = shared_signin;

CliOutcome signin_cli_outcome(bool signout, bool state) {
  const auto context = ss::make_signin_context(ss::signin_dir());
  if (state || !signout) {
    const auto record = ss::read_shared_record(context.entry);
    const bool signed_in = record && record->has_value();
    return {false, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out", 0};
  }
  const auto removed = ss::sign_out_everywhere(context);
  if (!removed) return {true, "shared sign-in: sign-out failed (" + removed.error().text() + ")", 2};
  return {false, std::string("shared sign-in: signed out (") + (*removed ? "record removed" : "no record") + ")", 0};
}

}  // namespace detail

namespace {

int signal_pipe[2] = {-1, -1};

// Any thread may take the signal: it only passes the number on.
void pass_signal_on(int signo) {
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

// Releases a held device lock, then lets the signal end the process as it
// would have without us.
[[noreturn]] void end_on_signal(int signo) {
  shared_signin::release_device_locks_before_exit(std::chrono::nanoseconds(0));
  std::fflush(nullptr);
  ::signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
  std::_Exit(128 + signo);
}

// The mode blocks in lock waits, secret-store calls and https exchanges, so a
// thread of its own waits for SIGTERM, SIGINT and SIGHUP. A signal the caller
// set to be ignored (nohup does so with SIGHUP) stays ignored.
void release_the_lock_on_ending_signals() {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  try {
    std::thread([] {
      unsigned char byte = 0;
      while (::read(signal_pipe[0], &byte, 1) != 1) {
      }
      end_on_signal(byte);
    }).detach();
  } catch (const std::system_error&) {
    return;  // without the thread the signals act as before
  }
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current{};
    if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = pass_signal_on;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
  }
}

}  // namespace

[[noreturn]] void run_signin_cli(bool signout, bool state) {
  release_the_lock_on_ending_signals();
  const detail::CliOutcome outcome = detail::signin_cli_outcome(signout, state);
  std::FILE* stream = outcome.to_stderr ? stderr : stdout;
  const std::string line = outcome.line + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  std::exit(outcome.exit_code);
}

}  // namespace velto::signin
