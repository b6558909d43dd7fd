// The exchanges with the platform and the ticket hand-off address.
#include "http.hpp"
#include "url/url.hpp"
#include "velto/build_settings.hpp"

namespace shared_signin {
namespace {

using nlohmann::json;

// Null stands for both a value that is not an object and an absent name, so callers can look into
// a reply of any shape. The pointer leads into object and lives no longer than it.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A field of another JSON type reads as absent: {"token": 5} gives null for "token", just as {}
// does.
const std::string* string_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The path part of any address, with a leading "//" collapsed.
std::string next_path_candidate(std::string_view text) {
  text = trim_white_space(text);
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  const auto start = text.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string path(text.substr(start));
  // An address may go straight from host to query or fragment: "host?x=1" gives "?x=1", which
  // becomes "/?x=1".
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Counts surplus leading slashes and always leaves one: for "///a" extra ends at 2 and the
  // result is "/a".
  size_t extra = 0;
  while (path.size() - extra >= 2 && path[extra] == '/' && path[extra + 1] == '/') ++extra;
  return path.substr(extra);
}

// Whether the platform's page, resolving path against its own origin the way
// browsers do ("\\" read as "/", tabs and line feeds dropped anywhere), stays
// on that origin. "/\\host/x" and "/<tab>/host/x" do not.
bool stays_on_platform(std::string_view path) {
  const auto origin = url::parse(velto::PLATFORM_ORIGIN);
  if (!origin) return false;
  const auto resolved = url::parse(path, &*origin);
  return resolved && resolved->origin() == origin->origin();
}

}  // namespace

// The access token travels as the bearer header, not in the body. A ticket under 16 bytes counts
// as a bad reply.
NetResult<std::string> mint_ticket(const SigninClient& client, std::string_view access_token) {
  const auto reply = read_json_reply(
      detail::post_json(client, "/api/sso/ticket", json{{"panel", "kemo-desktop"}}, access_token));
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  if (!ticket || ticket->size() < 16) return std::unexpected(NetErrorKind::bad_reply);
  return *ticket;
}

// Sends no bearer: the ticket in the body is the only credential. Errors of the request or the
// status pass through unchanged.
NetResult<ClientSession> exchange_ticket(const SigninClient& client, std::string_view ticket) {
  const auto reply =
      read_json_reply(detail::post_json(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}}));
  if (!reply) return std::unexpected(reply.error());
  const json* user = member(*reply, "user");
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetErrorKind::bad_reply);
  // Copies the strings, since the pointers lead into reply, which ends with this function.
  return ClientSession{*id, *token, *refresh};
}

NetResult<RefreshedTokens> refresh_tokens(const SigninClient& client, std::string_view refresh_token) {
  const auto reply = read_json_reply(
      detail::post_json(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}}));
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!token || !refresh) return std::unexpected(NetErrorKind::bad_reply);
  return RefreshedTokens{*token, *refresh};
}

void logout_everywhere(const SigninClient& client, std::string_view refresh_token) {
  // The object keeps its members sorted: "everywhere" comes before "refreshToken".
  (void)detail::post_json(client, "/api/auth/logout",
                          json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}});
}

// Both values are encoded so that they cannot add parameters of their own: a next of "/a?b=1&c" is
// sent as "%2Fa%3Fb%3D1%26c".
std::string session_url(std::string_view ticket, std::string_view next) {
  return std::string(velto::PLATFORM_ORIGIN) + "/api/sso/session?ticket=" + percent_encode(ticket) +
         "&next=" + percent_encode(next);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Works byte by byte, so "é" in UTF-8 gives "%C3%A9". The unsigned type keeps c >> 4 within 0 to
  // 15 for bytes above 0x7F.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Empty text, or text without a path, gives "/". The origin check only accepts or rejects: an
// accepted path is returned as it was cut out, not in its resolved form.
std::string normalize_next_path(std::string_view text) {
  std::string path = next_path_candidate(text);
  return stays_on_platform(path) ? path : "/";
}

}  // namespace shared_signin
