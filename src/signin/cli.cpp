// The command-line mode: report or end the shared sign-in with one line and
// an exit code, without any window.
#include <cstdio>
#include <cstdlib>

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

[[noreturn]] void run_signin_cli(bool signout, bool state) {
  const detail::CliOutcome outcome = detail::signin_cli_outcome(signout, state);
  std::FILE* stream = outcome.to_stderr ? stderr : stdout;
  const std::string line = outcome.line + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  std::exit(outcome.exit_code);
}

}  // namespace velto::signin
