// Page events: delivery to every web view and to native listeners, and the
// framework's event commands that pages call through the bridge.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "detail.hpp"
#include "json_bound/json_bound.hpp"
#include "main_thread.hpp"

namespace fw {
namespace {

using detail::AppState;

// Event names go into script text and listener maps: keep them to a small,
// unambiguous alphabet.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_' || c == '.';
  });
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A listener that throws must not keep the event from the listeners after it.
void run_listener(const std::function<void(const Json&)>& handler, const std::string& event,
                  const Json& payload) {
  try {
    handler(payload);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listener of %s failed: %s\n", event.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "listener of %s failed\n", event.c_str());
  }
}

constexpr std::string_view kListenKey = "plugin:event|listen";

// Only a page that may listen, and did listen for this event, gets it: its own
// listener map is no filter, since the page can replace what reads it.
bool may_receive(const AppState& app, const detail::WindowState& win, const std::string& event) {
  if (win.gone || !win.webview) return false;
  auto it = win.listened.find({event, win.page_origin});
  if (it == win.listened.end() || it->second.empty()) return false;
  return app.context.access.check(kListenKey, detail::caller_of(win.page_origin, win.label)) != nullptr;
}

// payload_json is the payload's text as pages get it; payload the same value parsed.
void emit_on_main(AppState& app, const std::string& event, const std::string& payload_json, const Json& payload,
                  const std::string* target) {
  std::vector<std::shared_ptr<detail::WindowState>> windows;
  {
    std::lock_guard lock(app.windows_mutex);
    for (auto& [label, win] : app.windows)
      if (!target || label == *target) windows.push_back(win);
  }
  for (auto& win : windows)
    if (may_receive(app, *win, event)) detail::deliver_event_to_webview(win->webview, event, payload_json);
  if (target) return;
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(app.listeners_mutex);
    if (auto it = app.listeners.find(event); it != app.listeners.end()) handlers = it->second;
  }
  for (auto& handler : handlers) run_listener(handler, event, payload);
}

Status post_event(const std::shared_ptr<AppState>& app, std::string_view event, std::string payload_json,
                  Json payload, std::optional<std::string> target) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name `" + std::string(event) + "`");
  detail::post_to_main([app, event = std::string(event), payload_json = std::move(payload_json),
                        payload = std::move(payload), target = std::move(target)] {
    emit_on_main(*app, event, payload_json, payload, target ? &*target : nullptr);
  });
  return {};
}

Status post_event(const std::shared_ptr<AppState>& app, std::string_view event, const Json& payload,
                  std::optional<std::string> target) {
  return post_event(app, event, dump(payload), payload, std::move(target));
}

Json payload_of(const Invoke& call) {
  const Json* body = std::get_if<Json>(&call.body);
  if (!body || !body->is_object() || !body->contains("payload")) return nullptr;
  return (*body)["payload"];
}

Result<std::string> event_arg(const Invoke& call) {
  auto event = args::string(call, "event");
  if (event && !valid_event_name(*event)) return std::unexpected("invalid event name `" + *event + "`");
  return event;
}

// Events are run in a web view's top frame only; a frame inside the page that
// listened would wait for nothing. The page interface says the same at once.
constexpr const char* kFrameRefusal = "plugin:event|listen refused: events reach a window's top frame only";

// The state of the calling web view's window; main thread.
std::shared_ptr<detail::WindowState> caller_window(const Invoke& call) {
  if (!call.window || !call.app) return nullptr;
  WebKitWebView* webview = call.window->webview();
  return webview ? detail::window_of_webview(*call.app, webview) : nullptr;
}

std::string origin_header(const Invoke& call) {
  auto it = call.headers.find("origin");
  return it == call.headers.end() ? std::string() : it->second;
}

// Only a call from the page the web view shows (its top frame, or a frame of
// the same origin, which can reach the top frame's interface anyway) listens.
Status add_listener(const Invoke& call, const std::string& event, uint64_t id) {
  auto win = caller_window(call);
  if (!win) return std::unexpected("plugin:event|listen refused: the calling web view is not an open window");
  const std::string origin = origin_header(call);
  if (origin.empty() || origin != win->page_origin) return std::unexpected(kFrameRefusal);
  win->listened[{event, origin}].insert(id);
  return {};
}

void remove_listener(const Invoke& call, const std::string& event, std::optional<uint64_t> id) {
  auto win = caller_window(call);
  if (!win || !id) return;
  auto it = win->listened.find({event, origin_header(call)});
  if (it == win->listened.end()) return;
  it->second.erase(*id);
  if (it->second.empty()) win->listened.erase(it);
}

void answer(Invoke& call, const Status& status) {
  if (status)
    call.resolver.resolve(nullptr);
  else
    call.resolver.reject(status.error());
}

}  // namespace

namespace detail {

void page_committed(WindowState& win, std::string origin) {
  std::erase_if(win.listened, [&](const auto& entry) { return entry.first.second != origin; });
  win.page_origin = std::move(origin);
}

void deliver_event_to_webview(WebKitWebView* webview, std::string_view event, std::string_view payload_json) {
  const std::string script = "void(window.__FW_INTERNALS__&&window.__FW_INTERNALS__.dispatch(" +
                             dump(Json(std::string(event))) + "," + std::string(payload_json) + "))";
  webkit_web_view_evaluate_javascript(webview, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool handle_event_command(Invoke& call) {
  const std::string_view name = std::string_view(call.command).substr(std::string_view("plugin:event|").size());
  if (name == "listen") {
    auto event = event_arg(call);
    auto handler = event ? args::opt_u64(call, "handler") : std::unexpected(event.error());
    auto added = handler ? add_listener(call, *event, handler->value_or(0)) : Status(std::unexpected(handler.error()));
    if (added)
      call.resolver.resolve(handler->value_or(0));
    else
      call.resolver.reject(added.error());
    return true;
  }
  if (name == "unlisten") {
    auto event = event_arg(call);
    if (event) {
      auto id = args::opt_u64(call, "eventId");
      remove_listener(call, *event, id.value_or(std::nullopt));
    }
    answer(call, event ? Status{} : Status(std::unexpected(event.error())));
    return true;
  }
  if (name == "emit") {
    auto event = event_arg(call);
    answer(call, event ? post_event(call.app, *event, payload_of(call), std::nullopt)
                       : Status(std::unexpected(event.error())));
    return true;
  }
  if (name == "emit_to") {
    auto target = args::string(call, "target");
    auto event = target ? event_arg(call) : std::unexpected(target.error());
    answer(call, event ? post_event(call.app, *event, payload_of(call), *target)
                       : Status(std::unexpected(event.error())));
    return true;
  }
  return false;
}

}  // namespace detail

Status App::emit(std::string_view event, const Json& payload) {
  return post_event(state_, event, payload, std::nullopt);
}

Status App::emit_text(std::string_view event, std::string payload_json) {
  // Parsed once to refuse text that is not a JSON value: it goes into a script
  // as it is, so a NUL (where the parser would stop) must not let junk through.
  Json payload = json_bound::parse(payload_json);
  if (payload.is_discarded()) return std::unexpected("event payload is not JSON");
  return post_event(state_, event, std::move(payload_json), std::move(payload), std::nullopt);
}

}  // namespace fw
