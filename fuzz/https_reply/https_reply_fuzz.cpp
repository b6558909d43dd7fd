// The reader of the platform's https replies against its rules stated apart:
// the status decides first (no headers: unavailable; 401 and 403:
// unauthorised; any other status outside 2xx: unavailable), then a 2xx body
// must have arrived whole and be one JSON text (no byte order mark, no NUL,
// nested at most 512 deep), whose value comes back unchanged. Also the check
// that keeps a token out of a header value when it could end the header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http.hpp"
#include "shared_signin/shared_signin.hpp"
#include "oracle.hpp"

namespace {

using fuzz_oracle::depth_of;
using fuzz_oracle::kMaxDepth;

using nlohmann::json;
using shared_signin::NetErrorKind;
using shared_signin::Reply;

std::expected<json, NetErrorKind> reference(const Reply& r) {
  if (!r.headers_complete) return std::unexpected(NetErrorKind::unavailable);
  if (r.status == 401 || r.status == 403) return std::unexpected(NetErrorKind::unauthorised);
  if (r.status < 200 || r.status > 299) return std::unexpected(NetErrorKind::unavailable);
  if (!r.body_complete) return std::unexpected(NetErrorKind::bad_reply);
  const std::string_view body = r.body;
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos)
    return std::unexpected(NetErrorKind::bad_reply);
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded() || depth_of(value) > kMaxDepth)
    return std::unexpected(NetErrorKind::bad_reply);
  return value;
}

bool reference_header_value(std::string_view text) {
  for (unsigned char c : text)
    if (c == '\r' || c == '\n' || c == 0 || c == 0x7f || (c < 0x20 && c != '\t')) return false;
  return true;
}

[[noreturn]] void fail(const char* what, const Reply& r) {
  std::fprintf(stderr, "%s: status %ld, headers %d, body %d, %zu bytes: \"%.*s\"\n", what, r.status,
               r.headers_complete, r.body_complete, r.body.size(),
               int(std::min<size_t>(r.body.size(), 300)), r.body.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Two bytes of status, mostly in the range a server sends; one of flags.
  Reply reply;
  const unsigned raw = unsigned(data[0]) | unsigned(data[1]) << 8;
  reply.status = raw < 0xF000 ? long(100 + raw % 500) : long(raw) - 0xF800;
  reply.headers_complete = (data[2] & 1) == 0;
  reply.body_complete = (data[2] & 2) == 0;
  reply.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);

  const auto got = shared_signin::read_json_reply(reply);
  const auto want = reference(reply);
  if (got.has_value() != want.has_value())
    fail(got ? "accepted a reply the rules refuse" : "refused a good reply", reply);
  if (!got && got.error() != want.error()) fail("wrong kind of failure", reply);
  if (got && *got != *want) fail("value differs from the body's JSON", reply);

  if (shared_signin::detail::is_header_value(reply.body) != reference_header_value(reply.body))
    fail("header value check disagrees", reply);
  return 0;
}
