// SIGTERM, SIGINT and SIGHUP end the program the orderly way: through the
// event loop, as a quit request does, so the exit path runs (sign-in jobs
// finish or release the device lock) and the exit code is the loop's.
#include <glib-unix.h>
#include <signal.h>

#include "detail/startup.hpp"

namespace velto::detail {
namespace {

// Stays installed: a second signal while the program ends changes nothing.
gboolean on_ending_signal(gpointer data) {
  static_cast<fw::App*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void end_loop_on_signals(const fw::App& app) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the caller set to be ignored (nohup) stays ignored.
    struct sigaction current{};
    if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, signo, on_ending_signal, new fw::App(app),
                           [](gpointer data) { delete static_cast<fw::App*>(data); });
  }
}

}  // namespace velto::detail
