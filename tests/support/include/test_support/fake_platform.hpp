// A fake of the remote platform for tests that run inside the test sandbox: one https server on
// 127.0.0.1 for every test host name (the Host header says which origin a request is for),
// serving pages and scripted answers, recording every request, and collecting what test pages
// post to /__observe.
//
// Thread-safe: pages, routes and waits may be used from any thread while the server runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

using namespace std::chrono_literals;

// Header names are compared without regard to case, as in HTTP.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct Request {
  std::string method{};
  std::string host{};   // from the Host header, lower case, without the port
  std::string path{};   // as sent, still percent-encoded
  std::string query{};  // as sent, without the '?'; empty when there is none
  HeaderMap headers{};
  std::string body{};

  // The first value of a header, or "" when absent.
  [[nodiscard]] std::string header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra headers
};

using Handler = std::function<Response(const Request&)>;
using RequestPredicate = std::function<bool(const Request&)>;
using ObservationPredicate = std::function<bool(const nlohmann::json&)>;

struct FakePlatformOptions {
  int port = 443;      // 0 picks a free port (see FakePlatform::port())
  std::string cert{};  // PEM paths; empty means $SANDBOX_CERT / $SANDBOX_KEY
  std::string key{};
  bool tls = true;     // false: plain http (for example {.port = 80, .tls = false})
};

class FakePlatform {
 public:
  // Listens before returning. Throws std::runtime_error when it cannot (outside the sandbox,
  // port taken, no certificate).
  FakePlatform();
  explicit FakePlatform(FakePlatformOptions options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  [[nodiscard]] int port() const;

  // Serves `html` for GET (and HEAD) of host + path, whatever the query. Hosts are given
  // without a port. Handlers run on the server's threads; keep them short (the destructor
  // waits for them).
  void page(const std::string& host, const std::string& path, std::string html);

  // Answers `method` requests for `path` on every host (the handler sees req.host). A path
  // ending in '*' matches every path with that prefix. The latest registration wins, so a test
  // can override what a fixture set up. Unmatched requests get 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  // The same for one host only (as in Request::host).
  void route(const std::string& method, const std::string& host, const std::string& path,
             Handler handler);

  // Every request so far, in arrival order (observations included).
  [[nodiscard]] std::vector<Request> requests() const;
  // The first request, past or future, that satisfies pred; nullopt on time-out. Predicates
  // here and below run under the platform's lock: they must not call back into it.
  std::optional<Request> wait_for_request(const RequestPredicate& pred,
                                          std::chrono::milliseconds timeout = 10s);

  // Observations: bodies that pages POST to https://<any test host>/__observe, parsed as JSON
  // (a body that is not JSON arrives as a JSON string). Each wait takes the oldest observation
  // not yet taken (that matches), so a test reads a scenario's steps in order.
  std::optional<nlohmann::json> wait_observation(std::chrono::milliseconds timeout = 10s);
  std::optional<nlohmann::json> wait_observation_where(const ObservationPredicate& pred,
                                                       std::chrono::milliseconds timeout = 10s);
  // Every observation so far, taken or not.
  [[nodiscard]] std::vector<nlohmann::json> observations() const;

 private:
  struct State;
  std::unique_ptr<State> state_{};
};

// "https://<host>" with ":<port>" when the port is not 443.
[[nodiscard]] std::string https_origin(const std::string& host, int port = 443);

// A page whose script posts the value of `js_expression` (evaluated in the page; it may be a
// promise) to `observe_url`, by default /__observe of the page's own origin. A thrown error is
// posted as {"error": "<message>"}. Handy for the simplest checks; scenarios write their own.
[[nodiscard]] std::string observing_page(const std::string& js_expression,
                                         const std::string& observe_url = "/__observe");

// Flags that pages raise (POST /__flag/NAME) and wait for (GET answers "yes"), on any host.
void serve_flags(FakePlatform& platform);

}  // namespace test_support
