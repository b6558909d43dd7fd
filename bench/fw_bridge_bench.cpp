// Measures the command bridge in the real engine against the engine's own
// floor: a bare POST to a custom scheme registered the same way (secure,
// CORS-enabled) that answers at once, with no access check and no router.
// Prints the times and both ratios; it asserts nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>

#include "framework/framework.hpp"

namespace {

// The page runs both sides in alternating batches so that warm-up and
// background noise fall on both alike.
constexpr const char* kPage = R"(<!doctype html><script>
const invoke = window.__FW__.core.invoke;
const headers = { 'Content-Type': 'application/json' };
const bare = (body) => fetch('bare://localhost/ping', { method: 'POST', body, headers }).then((r) => r.text());
async function time(n, f) {
  const start = performance.now();
  for (let i = 0; i < n; i++) await f();
  return (performance.now() - start) / n;
}
async function compare(rounds, batch, viaBridge, viaBare) {
  let bridge = 0, floor = 0;
  for (let r = 0; r < rounds; r++) {
    bridge += await time(batch, viaBridge);
    floor += await time(batch, viaBare);
  }
  return { bridge: bridge / rounds, floor: floor / rounds };
}
(async () => {
  const chunk = btoa(String.fromCharCode(...Array.from({ length: 3 * 1024 }, (_, i) => (i * 7) & 255)));
  const blob = chunk.repeat(2 * 1024 * 1024 / chunk.length);  // 2 MiB of Base64 text
  await compare(1, 200, () => invoke('ping', {}), () => bare('{}'));  // warm-up
  const ping = await compare(10, 300, () => invoke('ping', {}), () => bare('{}'));
  const blobBody = JSON.stringify({ data: blob });
  await compare(1, 3, () => invoke('blob', { data: blob }), () => bare(blobBody));  // warm-up
  const big = await compare(5, 6, () => invoke('blob', { data: blob }), () => bare(blobBody));
  await invoke('report', { ping, big, size: blob.length });
})().catch((e) => invoke('report', { error: String(e) }));
</script>)";

class PageAssets : public fw::Assets {
 public:
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    std::string_view page = kPage;
    return std::vector<uint8_t>(page.begin(), page.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iterate() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

fw::AccessTable local_table() {
  fw::AccessTable table;
  fw::CommandGrant grant;
  grant.windows.emplace_back("bench");
  for (const char* key : {"ping", "blob", "report"}) table.allowed[key] = {grant};
  return table;
}

void print_ratio(const char* what, const fw::Json& m, double target) {
  const double bridge = m.value("bridge", 0.0), floor = m.value("floor", 0.0);
  std::printf("%-28s bridge %9.3f ms   floor %9.3f ms   ratio %.2fx (target %.1fx)\n", what, bridge, floor,
              floor > 0 ? bridge / floor : 0.0, target);
}

bool route(fw::Invoke call) {
  if (call.command == "ping") {
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "blob") {
    auto data = fw::args::string(call, "data");
    call.resolver.resolve(data ? fw::Json(data->size()) : fw::Json(data.error()));
    return true;
  }
  if (call.command == "report") {
    const fw::Json& r = std::get<fw::Json>(call.body);
    if (r.contains("error")) {
      std::cerr << "benchmark page failed: " << r["error"] << "\n";
    } else {
      print_ratio("command round trip", r["ping"], 1.3);
      print_ratio("2 MiB Base64 text", r["big"], 2.0);
    }
    call.resolver.resolve(nullptr);
    fw::App(call).exit(r.contains("error") ? 1 : 0);
    return true;
  }
  return false;
}

// The floor: reads the whole body, as the bridge does, and answers at once.
void answer_bare(WebKitURISchemeRequest* request, gpointer) {
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[64 * 1024];
    while (g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr) > 0) {
    }
    g_object_unref(body);
  }
  GInputStream* stream = g_memory_input_stream_new_from_data("null", 4, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 4);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

fw::Status setup(fw::App& app) {
  fw::WindowOptions options;
  options.label = "bench";
  options.address = fw::WindowOptions::Local{"index.html"};
  auto window = app.create_window(options);
  if (!window) return std::unexpected(window.error());
  // Registered before the loop runs again, so before the page can call it.
  WebKitWebContext* context = webkit_web_view_get_context(window->webview());
  webkit_web_context_register_uri_scheme(context, "bare", answer_bare, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  return {};
}

}  // namespace

int main() {
  fw::AppContext context;
  context.config.identifier = "fw.bridge.bench";
  context.assets = std::make_unique<PageAssets>();
  context.access = local_table();
  context.page_scripts.emplace_back(fw::page_interface_script());
  auto app = fw::Builder().invoke_handler(route).setup(setup).build(std::move(context));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  return fw::run(*app);
}
