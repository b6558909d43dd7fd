// Signing out everywhere, the error of a sign-in operation and the switch.
#include <cstdlib>

#include "shared_signin/shared_signin.hpp"

namespace shared_signin {

// Does not return when no https client can be built, because make_signin_client then aborts the
// process.
SigninContext make_signin_context(std::filesystem::path dir) {
  return SigninContext{vault_entry_spec(), std::move(dir), std::chrono::seconds(3), make_signin_client()};
}

SigninError SigninError::from(NetErrorKind net) {
  switch (net) {
    case NetErrorKind::unauthorised: return refused();
    case NetErrorKind::unavailable: return text_of("unavailable");
    case NetErrorKind::bad_reply: break;
  }
  return text_of("bad-reply");
}

std::string SigninError::text() const {
  switch (kind) {
    case Kind::busy: return "busy";
    case Kind::refused: return "refused";
    case Kind::no_vault: return "no-vault";
    case Kind::text: break;
  }
  return message;
}

// The device lock is held from the read until the marker is written. True means a record was
// there; without one, the delete and the marker still happen.
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock_timeout);
  // A lock that failed and one not obtained in time are both reported as busy.
  if (!lock || !lock->has_value()) return std::unexpected(SigninError::busy());
  const auto record = read_shared_record(context.entry);
  if (!record) return std::unexpected(SigninError::no_vault());
  // The platform's answer changes nothing: the local sign-out goes on regardless.
  if (record->has_value()) logout_everywhere(context.client, (*record)->refresh_token);
  // A failed delete returns before the marker is written, so the marker keeps its old value.
  if (!delete_shared_record(context.entry)) return std::unexpected(SigninError::no_vault());
  write_signed_out_at(context.dir);
  (*lock)->release();
  return record->has_value();
}

// Only "0", with white space around it ignored, turns this off; unset, empty or "false" leaves it
// on.
bool shared_signin_enabled() {
  const char* value = std::getenv("VELTO_SHARED_SIGNIN");
  if (!value) return true;
  return trim_white_space(value) != "0";
}

}  // namespace shared_signin
