// The start-up road: carry the shared session over to this start through a
// ticket hand-off, or say in one line why the window opens without it.
#include "shared_signin/shared_signin.hpp"
#include "signin_detail.hpp"
#include "velto/signin.hpp"

namespace velto::signin {
namespace {

namespace ss = shared_signin;

// The hand-off URL, or the reason there is none. The lock is held from before
// the record is read until the URL is built, and released on every path.
std::expected<std::string, std::string_view> hand_off(const ss::SigninContext& context,
                                                      std::string_view start_address) {
  auto lock = ss::acquire_device_lock(context.dir, context.lock_timeout);
  if (!lock || !lock->has_value()) return std::unexpected("busy");
  const auto record = ss::read_shared_record(context.entry);
  if (!record) return std::unexpected("no-vault");
  if (!record->has_value()) return std::unexpected("no-record");

  const auto fresh = ss::refresh_tokens(context.client, (*record)->refresh_token);
  if (!fresh) {
    if (fresh.error() != ss::NetErrorKind::unauthorised) return std::unexpected("offline");
    (void)ss::delete_shared_record(context.entry);
    return std::unexpected("refused");
  }
  const auto renewed = ss::new_shared_record((*record)->user_id, fresh->refresh_token);
  if (!renewed) return std::unexpected("no-vault");
  if (!ss::store_shared_record(context.entry, ss::encode_shared_record(*renewed))) return std::unexpected("no-vault");

  const auto ticket = ss::mint_ticket(context.client, fresh->token);
  if (!ticket) {
    if (ticket.error() != ss::NetErrorKind::unauthorised) return std::unexpected("offline");
    (void)ss::delete_shared_record(context.entry);
    return std::unexpected("refused");
  }
  return ss::session_url(*ticket, ss::normalize_next_path(start_address));
}

}  // namespace

std::optional<std::string> shared_signin_startup(std::string_view start_address) {
  if (!ss::shared_signin_enabled()) {
    detail::log_line("start: off");
    return std::nullopt;
  }
  const auto context = ss::make_signin_context(ss::signin_dir());
  detail::LAST_SIGNED_OUT_SEEN.exchange(ss::read_signed_out_at(context.dir));
  auto url = hand_off(context, start_address);
  if (!url) {
    detail::log_line("start: own sign-in (" + std::string(url.error()) + ")");
    return std::nullopt;
  }
  detail::log_line("start: shared session \u2192 ticket hand-off");
  return std::move(*url);
}

}  // namespace velto::signin
