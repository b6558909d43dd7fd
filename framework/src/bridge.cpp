// The ipc:// scheme: every page call arrives here, is checked against the
// access table with what the engine says about the caller, and is handed to
// the framework's own commands or the application's handler. Every request is
// finished, whatever happens.
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "builtins.hpp"
#include "detail.hpp"
#include "json_body.hpp"
#include "main_thread.hpp"
#include "resolver.hpp"
#include "sys/sys.hpp"

namespace fw::detail {
namespace {

constexpr std::string_view kBridgePrefix = "ipc://localhost/";
constexpr std::string_view kLocalOrigin = "fw://localhost";

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers cors_headers(const std::string& allow_origin) {
  return {{"Access-Control-Allow-Origin", allow_origin}};
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

std::map<std::string, std::string> all_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key(name);
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

// The room to read the next piece of a body into. Small bodies double, and so
// do bodies of a few megabytes (a 2 MiB download chunk); a body past that is
// a large chunk, and the room leaps to one that most chunks fit in: growing
// step by step would fill and copy buffer after buffer of tens of megabytes.
// Untouched room costs address space only.
size_t body_room(const std::string& body) {
  constexpr size_t kStep = 64 * 1024, kSmall = 1 << 20, kLarge = 4 << 20, kLeap = 64 << 20;
  const size_t have = body.size();
  if (have + kStep <= body.capacity()) return body.capacity();
  if (have < kSmall) return std::max(2 * body.capacity(), have + kStep);
  if (have < kLarge) return std::max(4 * have, 2 * body.capacity());
  return std::max(kLeap, 2 * body.capacity());
}

// The whole body, read straight into one buffer (the engine's stream does not
// tell the length up front).
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  for (;;) {
    const size_t have = body.size();
    const size_t room = body_room(body);
    // Faulting in tens of megabytes page by page costs more than the
    // engine's own transfer of them (each small page is a trap on a VM).
    if (room >= (8u << 20) && room > body.capacity()) {
      body.reserve(room);
      sys::advise_huge_pages(body.data() + have, body.capacity() - have);
    }
    gssize n = 0;
    body.resize_and_overwrite(room, [&](char* data, size_t size) {
      n = g_input_stream_read(stream.get(), data + have, size - have, nullptr, nullptr);
      return have + size_t(std::max<gssize>(n, 0));
    });
    if (n <= 0) break;
  }
  return body;
}

// A body that parses as JSON is the named arguments; anything else is passed
// on as raw bytes, for the argument readers to refuse where a value is due.
std::variant<Json, std::vector<uint8_t>> parse_body(std::string bytes) {
  if (bytes.empty()) return Json::object();
  Json value = parse_json_body_taking(bytes);
  if (value.is_discarded()) return std::vector<uint8_t>(bytes.begin(), bytes.end());
  return value;
}

// The command name is the request path after the bridge prefix, percent-decoded.
std::optional<std::string> command_of(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kBridgePrefix)) return std::nullopt;
  uri.remove_prefix(kBridgePrefix.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  GChars decoded(g_uri_unescape_segment(uri.data(), uri.data() + uri.size(), nullptr));
  if (!decoded || !*decoded.get()) return std::nullopt;
  return std::string(decoded.get());
}

Resolver::Impl::Deliver deliver_to(GRef<WebKitURISchemeRequest> request, std::string allow_origin) {
  auto held = std::make_shared<GRef<WebKitURISchemeRequest>>(std::move(request));
  return [held, allow_origin](int status, std::string json) {
    auto finish = [request = std::move(*held), allow_origin, status, json = std::move(json)]() mutable {
      finish_request(request.get(), status, "application/json", std::move(json), cors_headers(allow_origin));
    };
    if (on_main_thread())
      finish();
    else
      post_to_main([finish = std::make_shared<decltype(finish)>(std::move(finish))] { (*finish)(); });
  };
}

void reject_now(WebKitURISchemeRequest* request, const std::string& allow_origin, const std::string& text) {
  finish_request(request, 400, "application/json", Json(text).dump(-1, ' ', false, Json::error_handler_t::replace),
                 cors_headers(allow_origin));
}

bool dispatch(const std::shared_ptr<AppState>& app, Invoke call) {
  if (call.command.starts_with("plugin:event|")) return handle_event_command(call);
  if (BuiltinBody body = app->builtins ? app->builtins->find(call.command) : nullptr) {
    body(call);
    return true;
  }
  if (!app->handler) return false;
  return app->handler(std::move(call));
}

void run_checked_call(const std::shared_ptr<AppState>& app, GRef<WebKitURISchemeRequest> request,
                      const std::string& command, const std::string& allow_origin,
                      const std::shared_ptr<WindowState>& window, const std::vector<CommandGrant>* grants) {
  WebKitURISchemeRequest* raw = request.get();
  auto impl = std::make_shared<Resolver::Impl>(command, deliver_to(std::move(request), allow_origin));
  Invoke call{.command = command,
              .body = parse_body(read_body(raw)),
              .window = window ? std::optional<Window>(Window(window)) : std::nullopt,
              .headers = all_headers(raw),
              .resolver = Resolver(impl),
              .grants = grants,
              .app = app};
  bool handled = false;
  try {
    handled = dispatch(app, std::move(call));
  } catch (const std::exception& e) {
    impl->answer(400, Json("command " + command + " failed: " + e.what()));
  } catch (...) {
    impl->answer(400, Json("command " + command + " failed"));
  }
  if (!handled) impl->answer(400, Json("command " + command + " not found"));
}

void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  auto held = GRef<WebKitURISchemeRequest>::ref(request);
  if (!app) {
    reject_now(request, "*", "the application has ended");
    return;
  }
  if (!app->setup_done) {
    app->early_calls.push_back(std::move(held));
    return;
  }
  deliver_call(app, std::move(held));
}

}  // namespace

void deliver_call(const std::shared_ptr<AppState>& app, GRef<WebKitURISchemeRequest> request) {
  WebKitURISchemeRequest* raw = request.get();
  const std::string origin = header(raw, "Origin");
  const std::string allow_origin = origin.empty() ? "*" : origin;
  const std::string method = webkit_uri_scheme_request_get_http_method(raw)
                                 ? webkit_uri_scheme_request_get_http_method(raw) : "";
  if (method == "OPTIONS") {
    Headers headers = cors_headers(allow_origin);
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_request(raw, 204, "text/plain", "", headers);
    return;
  }
  if (method != "POST") return reject_now(raw, allow_origin, "the command bridge takes POST requests only");
  auto command = command_of(raw);
  if (!command) return reject_now(raw, allow_origin, "the bridge address names no command");

  auto window = window_of_webview(*app, webkit_uri_scheme_request_get_web_view(raw));
  // The Origin header of the calling frame (which pages cannot set) and the
  // window that holds the requesting web view.
  const Caller caller = caller_of(origin, window ? window->label : "");
  const std::vector<CommandGrant>* grants = app->context.access.check(*command, caller);
  if (!grants) return reject_now(raw, allow_origin, "command " + *command + " not allowed by ACL");
  run_checked_call(app, std::move(request), *command, allow_origin, window, grants);
}

Caller caller_of(const std::string& origin, const std::string& label) {
  Caller caller;
  caller.window_label = label;
  if (origin == kLocalOrigin) {
    caller.local = true;
    return caller;
  }
  caller.origin = url::parse(origin);
  return caller;
}

std::string origin_of_address(std::string_view address) {
  if (address.empty()) return "";
  if (address == kLocalOrigin || address.starts_with(std::string(kLocalOrigin) + "/")) return std::string(kLocalOrigin);
  auto parsed = url::parse(address);
  return parsed ? parsed->origin() : "null";
}

void register_bridge_scheme(const std::shared_ptr<AppState>& app) {
  WebKitWebContext* context = app->web_context.get();
  webkit_web_context_register_uri_scheme(context, "ipc", on_bridge_request, new std::weak_ptr<AppState>(app),
                                         [](gpointer d) { delete static_cast<std::weak_ptr<AppState>*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace fw::detail
