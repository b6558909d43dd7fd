#pragma once
// The shared sign-in of the maker's desktop programs: the shared record and its
// secret-store entry, the record directory with its device lock and sign-out
// marker, and the https exchanges with the platform. No GTK: any program may
// link this library alone. Every call blocks its thread and may run on any
// thread; nothing here logs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

namespace shared_signin {

using Status = std::expected<void, std::string>;

// ---------------------------------------------------------------- record

struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;        // 1..64 bytes of [A-Za-z0-9_-]
  std::string refresh_token;  // 16..4096 bytes passing is_valid_token
  int64_t updated_at = 0;     // ms since the Unix epoch
  bool operator==(const SharedRecord&) const = default;
};

// Every byte an ASCII letter, a digit or one of + - . / = _ ~ (true for "").
bool is_valid_token(std::string_view text);
// Wall-clock ms since the Unix epoch; 0 before it.
int64_t now_millis();

// A record with v = 1 and updated_at = now, or nothing when a text breaks its rule.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);
// Compact JSON, members in field order; "" should the writer fail.
std::string encode_shared_record(const SharedRecord& record);
// The record of a stored text (object or array form), or nothing when the text
// does not parse or breaks a rule.
std::optional<SharedRecord> decode_shared_record(std::string_view text);

// ---------------------------------------------------------------- vault entry

struct VaultEntrySpec {
  std::string service;
  std::string user;
};
VaultEntrySpec vault_entry_spec();

// Errors are the secret-store client's own messages. A missing entry is no
// record (reading) or success (deleting), never an error.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultEntrySpec& entry);
Status store_shared_record(const VaultEntrySpec& entry, std::string_view text);
Status delete_shared_record(const VaultEntrySpec& entry);

// ---------------------------------------------------------------- record directory

// VELTO_SIGNIN_DIR, else XDG_RUNTIME_DIR (or the temporary directory) joined
// with "velto-signin-" and a hash of HOME. Computed afresh on each call.
std::filesystem::path signin_dir();

// A held device lock. Releasing (or destroying) it removes "device.lock" when
// that is still the file this process made; a successor's lock that took the
// name after this one was judged stale is left alone.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  void release();
  bool held() const { return id_ != 0; }
  const std::filesystem::path& file() const { return file_; }

 private:
  friend std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(const std::filesystem::path&,
                                                                                   std::chrono::nanoseconds);
  DeviceLock(std::filesystem::path file, uint64_t id) : file_(std::move(file)), id_(id) {}

  std::filesystem::path file_;
  uint64_t id_ = 0;  // this process's name for the held lock; 0 once released
};

// A held lock; nothing when another live lock outlasted the timeout (or the
// process is ending); or an error text when the directory or the lock file
// could not be made.
std::expected<std::optional<DeviceLock>, std::string> acquire_device_lock(const std::filesystem::path& dir,
                                                                          std::chrono::nanoseconds timeout);
inline void release_device_lock(DeviceLock& lock) { lock.release(); }

// For a process about to end, so that no lock outlives it: from now on no lock
// is taken; waits up to grace for the locks still held to be released, then
// releases the rest for their holders. Any thread; blocks.
void release_device_locks_before_exit(std::chrono::nanoseconds grace);

// The sign-out marker's value; 0 when it is missing or garbled.
int64_t read_signed_out_at(const std::filesystem::path& dir);
// Grows the marker to max(now, old + 1); failures are ignored. Call under the lock.
void write_signed_out_at(const std::filesystem::path& dir);

// ---------------------------------------------------------------- platform protocol

enum class NetErrorKind : uint8_t { unauthorised = 0, unavailable = 1, bad_reply = 2 };

// The https client's settings. One easy handle is made per exchange.
struct SigninClient {
  std::optional<std::string> user_agent;
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
  std::chrono::milliseconds request_timeout{30000};
};
SigninClient make_signin_client();

// What came back from the platform. headers_complete: a final status and its
// headers arrived; body_complete: the whole body arrived as well.
struct Reply {
  long status = 0;
  bool headers_complete = false;
  bool body_complete = false;
  std::string body;
};

template <class T>
using NetResult = std::expected<T, NetErrorKind>;

NetResult<nlohmann::json> read_json_reply(const Reply& reply);

NetResult<std::string> mint_ticket(const SigninClient& client, std::string_view access_token);

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};
NetResult<ClientSession> exchange_ticket(const SigninClient& client, std::string_view ticket);

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};
NetResult<RefreshedTokens> refresh_tokens(const SigninClient& client, std::string_view refresh_token);

// Ends every session of the refresh token; the answer is not judged.
void logout_everywhere(const SigninClient& client, std::string_view refresh_token);

std::string session_url(std::string_view ticket, std::string_view next);
std::string percent_encode(std::string_view text);
// The path, query and fragment of any address, as a path on the platform
// origin; "/" when a browser would resolve it to another origin.
std::string normalize_next_path(std::string_view text);

// ---------------------------------------------------------------- operations

struct SigninContext {
  VaultEntrySpec entry;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_timeout = std::chrono::seconds(3);
  SigninClient client;
};
// The usual context: vault_entry_spec, the given directory, 3 s, make_signin_client.
SigninContext make_signin_context(std::filesystem::path dir);

struct SigninError {
  enum class Kind { busy, refused, no_vault, text };
  Kind kind = Kind::text;
  std::string message;  // the carried text of Kind::text

  static SigninError busy() { return {Kind::busy, {}}; }
  static SigninError refused() { return {Kind::refused, {}}; }
  static SigninError no_vault() { return {Kind::no_vault, {}}; }
  static SigninError text_of(std::string t) { return {Kind::text, std::move(t)}; }
  static SigninError from(NetErrorKind net);
  std::string text() const;
};

// Signs every program out: logout at the platform, record deleted, marker
// grown. Answers whether a record was removed; errors are busy or no-vault.
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context);

// False only when VELTO_SHARED_SIGNIN, trimmed, is exactly "0".
bool shared_signin_enabled();

// text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace shared_signin
