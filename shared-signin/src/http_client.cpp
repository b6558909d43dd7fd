// The https client of the sign-in exchanges, on libcurl. It talks only to the
// platform origin: no redirect is followed and only https is allowed. Proxies
// come from the environment as libcurl reads them. Nothing of a request or an
// answer is ever printed: verbose output stays off and no debug hook is set.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "http.hpp"
#include "json_bound/json_bound.hpp"
#include "velto/build_settings.hpp"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxBody = 1 << 20;  // far above any reply of these exchanges

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct Transfer {
  Reply reply;
  CURL* easy = nullptr;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// The final status is known once the blank line after its headers arrives;
// interim 1xx answers are passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t.reply.status = code;
      t.reply.headers_complete = true;
    }
  }
  return size * count;
}

// The body of an answer that is not a success is never read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.reply.headers_complete || !is_success(t.reply.status)) return 0;
  if (t.reply.body.size() + size * count > kMaxBody) return 0;
  t.reply.body.append(data, size * count);
  return size * count;
}

bool apply_limits(CURL* easy, const SigninClient& client) {
  bool ok = true;
  if (client.user_agent) ok &= curl_easy_setopt(easy, CURLOPT_USERAGENT, client.user_agent->c_str()) == CURLE_OK;
  if (client.connect_timeout > 0ms)
    ok &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count())) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(client.request_timeout.count())) == CURLE_OK;
  return ok;
}

bool apply_policy(CURL* easy) {
  bool ok = true;
  ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK;
  return ok;
}

}  // namespace

SigninClient make_signin_client() {
  const SigninClient ours{"VeltoDesktop-Signin/0.1.0", 4s, 8s};
  const SigninClient plain{std::nullopt, 0ms, 30s};
  EasyPtr probe(global_init() ? curl_easy_init() : nullptr);
  if (probe && apply_limits(probe.get(), ours) && apply_policy(probe.get())) return ours;
  EasyPtr fallback(global_init() ? curl_easy_init() : nullptr);
  if (fallback && apply_limits(fallback.get(), plain)) return plain;
  std::fputs("fatal: the sign-in https client cannot be built\n", stderr);
  std::abort();
}

NetResult<nlohmann::json> read_json_reply(const Reply& reply) {
  if (!reply.headers_complete) return std::unexpected(NetErrorKind::unavailable);
  if (reply.status == 401 || reply.status == 403) return std::unexpected(NetErrorKind::unauthorised);
  if (!is_success(reply.status)) return std::unexpected(NetErrorKind::unavailable);
  if (!reply.body_complete) return std::unexpected(NetErrorKind::bad_reply);
  // A byte order mark is no JSON white space, though the JSON reader skips it.
  if (reply.body.starts_with("\xEF\xBB\xBF")) return std::unexpected(NetErrorKind::bad_reply);
  auto value = json_bound::parse(reply.body);
  if (value.is_discarded()) return std::unexpected(NetErrorKind::bad_reply);
  return value;
}

namespace detail {

bool is_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Reply post_json(const SigninClient& client, std::string_view path, const nlohmann::json& body,
                std::optional<std::string_view> bearer) {
  if (bearer && !is_header_value(*bearer)) return {};
  std::string payload;
  try {
    payload = body.dump();
  } catch (const std::exception&) {
    return {};  // a text that is not UTF-8 cannot be sent as JSON
  }
  if (!global_init()) return {};
  EasyPtr easy(curl_easy_init());
  if (!easy) return {};

  curl_slist* raw = curl_slist_append(nullptr, "Content-Type: application/json");
  ListPtr headers(raw);
  // Without this, larger bodies wait for a "100 Continue" first.
  if (raw) raw = curl_slist_append(raw, "Expect:");
  if (raw && bearer) raw = curl_slist_append(raw, ("Authorization: Bearer " + std::string(*bearer)).c_str());
  if (!raw) return {};
  headers.release();
  headers.reset(raw);

  Transfer transfer;
  transfer.easy = easy.get();
  const std::string address = std::string(velto::PLATFORM_ORIGIN) + std::string(path);
  bool ok = apply_policy(easy.get()) && apply_limits(easy.get(), client);
  ok &= curl_easy_setopt(easy.get(), CURLOPT_URL, address.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_POST, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok &= curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!ok) return {};

  const CURLcode rc = curl_easy_perform(easy.get());
  transfer.reply.body_complete = rc == CURLE_OK && transfer.reply.headers_complete;
  return std::move(transfer.reply);
}

}  // namespace detail
}  // namespace shared_signin
