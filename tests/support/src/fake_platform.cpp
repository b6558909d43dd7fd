#include "test_support/fake_platform.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

constexpr const char* kObservePath = "/__observe";

// Takes unsigned char because std::tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Turns "LocalHost:8443" into "localhost" and "[::1]:8443" into "[::1]". Brackets are handled
// first, since the colons of an IPv6 address would be mistaken for the port separator.
std::string host_without_port(const std::string& host_header) {
  std::string host = host_header;
  if (!host.empty() && host.front() == '[') {  // [v6]:port
    auto end = host.find(']');
    return lower(host.substr(0, end == std::string::npos ? host.size() : end + 1));
  }
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return lower(host);
}

Request to_request(const httplib::Request& req) {
  Request out;
  out.method = req.method;
  out.host = host_without_port(req.get_header_value("Host"));
  const std::string& target = req.target.empty() ? req.path : req.target;
  // Splits at the first '?': "/a?x=1?y" gives path "/a" and query "x=1?y". Without one, the whole
  // target is the path.
  auto question = target.find('?');
  out.path = target.substr(0, question);
  if (question != std::string::npos) out.query = target.substr(question + 1);
  for (const auto& [name, value] : req.headers) out.headers.emplace(name, value);
  out.body = req.body;
  return out;
}

// A body that is not JSON is kept as a JSON string instead of throwing in a server thread, so the
// test can still see what was posted.
nlohmann::json parse_observation(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::json(body) : parsed;
}

// Any origin may post observations: pages under test live on https origins, fw://localhost and
// other custom schemes alike.
void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  // Echoes the caller's origin; Vary below tells caches that the answer depends on it.
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  // Grants the headers the preflight asks for, so a page may post with a content type or header of
  // its own.
  std::string asked = req.get_header_value("Access-Control-Request-Headers");
  res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked);
  // Lets engines that guard loopback addresses with a private network preflight reach this server.
  res.set_header("Access-Control-Allow-Private-Network", "true");
  res.set_header("Access-Control-Max-Age", "600");
  res.set_header("Vary", "Origin");
}

struct Route {
  // Compared exactly, apart from GET, which also serves HEAD.
  std::string method;
  std::optional<std::string> host;  // nullopt: every host
  std::string path;                 // a trailing '*' makes it a prefix
  Handler handler;

  [[nodiscard]] bool matches(const Request& req) const {
    if (method != req.method && !(method == "GET" && req.method == "HEAD")) return false;
    if (host && *host != req.host) return false;
    if (!path.empty() && path.back() == '*')
      return req.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == req.path;
  }
};

// An empty option counts as not given; the result is empty when the variable is missing too.
std::string option_or_env(const std::string& option, const char* env_name) {
  if (!option.empty()) return option;
  const char* value = std::getenv(env_name);
  return value ? value : "";
}

}  // namespace

// Orders header names so that "Host" and "host" are equal: neither is less than the other.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::ranges::lexicographical_compare(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

// A missing header and an empty one both give "".
std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The server's callbacks and its thread hold a reference to this object, so it must outlive them.
struct FakePlatform::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Route> routes;
  std::vector<Request> log;
  std::vector<nlohmann::json> observations;
  // Set once a test has received the observation with the same index. The observation itself stays
  // listed, so observations() still shows it. Both vectors must grow together.
  std::vector<bool> taken;  // parallel to observations

  // Called before the answer is made, so a request is in the log by the time its client sees the
  // response. Requests that end in a 404 are logged as well.
  void record(const Request& req) {
    {
      std::lock_guard lock(mutex);
      log.push_back(req);
      if (req.method == "POST" && req.path == kObservePath) {
        observations.push_back(parse_observation(req.body));
        taken.push_back(false);
      }
    }
    changed.notify_all();
  }

  // Searches from the newest route back, so a later registration overrides an earlier one. Returns
  // a copy: the handler then runs without the mutex and may itself register routes or read the
  // log.
  std::optional<Handler> find_handler(const Request& req) const {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->matches(req)) return it->handler;
    return std::nullopt;
  }

  void serve(const httplib::Request& raw, httplib::Response& res) {
    Request req = to_request(raw);
    record(req);
    // Taken before the routes, so a route for POST or OPTIONS on this path has no effect. A GET
    // here goes to the routes like other requests.
    if (req.path == kObservePath && (req.method == "POST" || req.method == "OPTIONS")) {
      add_cors_headers(raw, res);
      // An OPTIONS preflight gets 204 without a body, a POST gets 200 with an empty object.
      res.status = req.method == "POST" ? 200 : 204;
      if (req.method == "POST") res.set_content("{}", "application/json");
      return;
    }
    auto handler = find_handler(req);
    if (!handler) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // May run on several pool threads at once, so a handler must guard the state it shares.
    Response answer = (*handler)(req);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
  }

  // Hands out the oldest untaken observation that satisfies pred and leaves the others for later
  // calls. The predicate runs with the mutex held, so it must not call back into the platform, and
  // it may see the same observation again after a wake-up.
  std::optional<nlohmann::json> take_observation(const ObservationPredicate& pred,
                                                 std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    std::optional<nlohmann::json> found;
    changed.wait_for(lock, timeout, [&] {
      for (std::size_t i = 0; i < observations.size(); ++i) {
        if (!taken[i] && pred(observations[i])) {
          taken[i] = true;
          found = observations[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

FakePlatform::FakePlatform() : FakePlatform(FakePlatformOptions{}) {}

FakePlatform::FakePlatform(FakePlatformOptions options) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  if (options.tls) {
    std::string cert = option_or_env(options.cert, "SANDBOX_CERT");
    std::string key = option_or_env(options.key, "SANDBOX_KEY");
    if (cert.empty() || key.empty())
      throw std::runtime_error(
          "FakePlatform: no certificate; run the test through tests/support/sandbox/run");
    s.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!s.server->is_valid())
      throw std::runtime_error("FakePlatform: cannot load " + cert + " / " + key);
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  // Engines keep several connections open per host; a small pool would stall them.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An idle kept-alive connection occupies a pool thread, so it is dropped after two seconds.
  s.server->set_keep_alive_timeout(2);
  s.server->set_tcp_nodelay(true);  // no 40 ms Nagle/delayed-ACK stall per response
  auto serve = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  // One catch-all pattern per method leaves the choice of route to serve(), so routes can be added
  // while the server runs. The library passes HEAD to the GET handlers.
  const std::string any = ".*";
  s.server->Get(any, serve).Post(any, serve).Put(any, serve).Patch(any, serve);
  s.server->Delete(any, serve).Options(any, serve);

  if (options.port == 0) {
    s.port = s.server->bind_to_any_port("127.0.0.1");
  } else if (s.server->bind_to_port("127.0.0.1", options.port)) {
    s.port = options.port;
  }
  // Covers both branches: port stays 0 when the fixed port cannot be bound, and is negative when
  // no free one was found.
  if (s.port <= 0)
    throw std::runtime_error("FakePlatform: cannot listen on 127.0.0.1:" +
                             std::to_string(options.port));
  // The port is bound before the thread starts, so port() is valid as soon as the constructor
  // returns.
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
}

FakePlatform::~FakePlatform() {
  // Makes listen_after_bind() return so that the join can finish. Both must happen before State is
  // destroyed.
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakePlatform::port() const { return state_->port; }

void FakePlatform::page(const std::string& host, const std::string& path, std::string html) {
  // Handlers are copied per request; the shared pointer lets the copies use one body.
  auto body = std::make_shared<const std::string>(std::move(html));
  Route r{"GET", lower(host), path, [body](const Request&) {
            return Response{.status = 200, .body = *body};
          }};
  std::lock_guard lock(state_->mutex);
  state_->routes.push_back(std::move(r));
}

// Answers on every host, and hides older routes for the same method and path, including those
// bound to one host.
void FakePlatform::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes.push_back(Route{method, std::nullopt, path, std::move(handler)});
}

void FakePlatform::route(const std::string& method, const std::string& host,
                         const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes.push_back(Route{method, lower(host), path, std::move(handler)});
}

std::vector<Request> FakePlatform::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

// Searches the whole log, so a request made before the call counts, and the same one can be
// returned again. The predicate runs with the mutex held.
std::optional<Request> FakePlatform::wait_for_request(const RequestPredicate& pred,
                                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<Request> found;
  state_->changed.wait_for(lock, timeout, [&] {
    auto it = std::ranges::find_if(state_->log, pred);
    if (it == state_->log.end()) return false;
    found = *it;
    return true;
  });
  return found;
}

std::optional<nlohmann::json> FakePlatform::wait_observation(std::chrono::milliseconds timeout) {
  return state_->take_observation([](const nlohmann::json&) { return true; }, timeout);
}

std::optional<nlohmann::json> FakePlatform::wait_observation_where(
    const ObservationPredicate& pred, std::chrono::milliseconds timeout) {
  return state_->take_observation(pred, timeout);
}

std::vector<nlohmann::json> FakePlatform::observations() const {
  std::lock_guard lock(state_->mutex);
  return state_->observations;
}

std::string https_origin(const std::string& host, int port) {
  return "https://" + host + (port == 443 ? "" : ":" + std::to_string(port));
}

// Lets pages signal each other: a POST below /__flag/ raises the flag named by the path, a GET
// answers "yes" or "no". Flags are shared by all hosts and are not lowered again.
void serve_flags(FakePlatform& platform) {
  // Owned by both handlers, with its own mutex because they can run on different pool threads.
  auto raised = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  platform.route("POST", "/__flag/*", [raised](const Request& r) {
    std::lock_guard lock(raised->first);
    raised->second.insert(r.path);
    return Response{200, "text/plain", "", {}};
  });
  platform.route("GET", "/__flag/*", [raised](const Request& r) {
    std::lock_guard lock(raised->first);
    return Response{200, "text/plain", raised->second.contains(r.path) ? "yes" : "no", {}};
  });
}

// The page evaluates an expression, which may use await, and posts the result as JSON. A thrown
// error becomes {"error": "..."}. An undefined result is sent as null, since JSON.stringify would
// otherwise yield no body.
std::string observing_page(const std::string& js_expression, const std::string& observe_url) {
  // Dumping the address as JSON gives a quoted and escaped JavaScript string literal.
  nlohmann::json url = observe_url;
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>observe</title></head>"
         "<body><script>\n(async () => {\n  let value;\n"
         "  try { value = await (async () => (" +
         js_expression +
         "))(); }\n"
         "  catch (e) { value = { error: String(e && e.message || e) }; }\n"
         "  await fetch(" +
         url.dump() +
         ", { method: 'POST', body: JSON.stringify(value === undefined ? null : value) });\n"
         "})();\n</script></body></html>";
}

}  // namespace test_support
