// The blocking jobs behind the sign-in commands. Each holds the device lock
// around its whole change of the shared record and logs one line, which never
// carries a token, a ticket, a user id or the record.
#include <cstdio>

#include "shared_signin/shared_signin.hpp"
#include "signin_detail.hpp"
#include "velto/signin.hpp"

namespace velto::signin::detail {
namespace {

namespace ss = shared_signin;
using Outcome = std::expected<void, ss::SigninError>;

// Turns a ticket into a session of this program and stores its record.
Outcome adopt(const ss::SigninContext& context, std::string_view ticket) {
  const auto session = ss::exchange_ticket(context.client, ticket);
  if (!session) return std::unexpected(ss::SigninError::from(session.error()));
  const auto record = ss::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(ss::SigninError::no_vault());
  if (!ss::store_shared_record(context.entry, ss::encode_shared_record(*record)))
    return std::unexpected(ss::SigninError::no_vault());
  return {};
}

// Runs step under the device lock, released before the caller logs.
template <class Step>
Outcome under_lock(const ss::SigninContext& context, Step step) {
  auto lock = ss::acquire_device_lock(context.dir, context.lock_timeout);
  if (!lock || !lock->has_value()) return std::unexpected(ss::SigninError::busy());
  return step();
}

JobResult finish(std::string_view job, const Outcome& outcome) {
  if (outcome) {
    log_line(std::string(job) + ": shared record written");
    return true;
  }
  const std::string text = outcome.error().text();
  log_line(std::string(job) + ": " + text);
  return std::unexpected(text);
}

bool is_blank(std::string_view text) { return ss::trim_white_space(text).empty(); }

}  // namespace

std::atomic<int64_t> LAST_SIGNED_OUT_SEEN{0};

void log_line(std::string_view message) {
  const std::string line = "[velto-signin] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

JobResult run_mint_job(std::filesystem::path dir, std::string access_token) {
  const auto context = ss::make_signin_context(std::move(dir));
  if (is_blank(access_token)) return finish("mint", std::unexpected(ss::SigninError::text_of("bad-token")));
  return finish("mint", under_lock(context, [&]() -> Outcome {
                  // The token goes out exactly as the page gave it.
                  const auto ticket = ss::mint_ticket(context.client, access_token);
                  if (!ticket) return std::unexpected(ss::SigninError::from(ticket.error()));
                  return adopt(context, *ticket);
                }));
}

JobResult run_adopt_job(std::filesystem::path dir, std::string ticket) {
  const auto context = ss::make_signin_context(std::move(dir));
  if (is_blank(ticket)) return finish("adopt", std::unexpected(ss::SigninError::text_of("bad-ticket")));
  return finish("adopt", under_lock(context, [&] { return adopt(context, ticket); }));
}

JobResult run_forget_job(std::filesystem::path dir) {
  const auto context = ss::make_signin_context(std::move(dir));
  const auto removed = ss::sign_out_everywhere(context);
  if (!removed) {
    const std::string text = removed.error().text();
    log_line("forget: " + text);
    return std::unexpected(text);
  }
  log_line(*removed ? "forget: record removed" : "forget: no record");
  return *removed;
}

}  // namespace velto::signin::detail

namespace velto::signin {

// As long as a family program waits for the lock before it answers busy.
void release_locks_before_exit() { shared_signin::release_device_locks_before_exit(std::chrono::seconds(3)); }

}  // namespace velto::signin
