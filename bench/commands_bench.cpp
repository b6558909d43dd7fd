// The shell's real commands in the real engine against the engine's own floor:
// a bare POST to a custom scheme registered the same way (secure, CORS-enabled)
// that reads the whole body and answers at once. The commands take the shell's
// whole road: the access table, the router, the chunk bodies with their
// decoding and staging files. Prints medians and ratios; asserts nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/framework.hpp"
#include "velto/app_context.hpp"
#include "velto/shell.hpp"
#include "velto/tarnel.hpp"

namespace {

// Both sides run in alternating rounds, the side that goes first swapping
// each round, so that warm-up, drift and background load fall on both alike.
// The times are medians over the rounds of a side's mean time per call (the
// engine's clock ticks in whole milliseconds); the ratio is the median of the
// rounds' own ratios, which a machine busy with other work for a while
// disturbs less than a ratio of medians.
constexpr const char* kPage = R"(<!doctype html><script>
const invoke = window.__FW__.core.invoke;
const headers = { 'Content-Type': 'application/json' };
const bare = (body) => fetch('bare://localhost/chunk', { method: 'POST', body, headers }).then((r) => r.text());
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
async function timed(n, f, into) {
  const start = performance.now();
  for (let i = 0; i < n; i++) await f();
  into.push((performance.now() - start) / n);
}
async function compare(rounds, batch, viaBridge, viaBare, before) {
  const bridge = [], floor = [], ratio = [];
  for (let r = 0; r < rounds; r++) {
    if (before) await before();
    if (r % 2) { await timed(batch, viaBare, floor); await timed(batch, viaBridge, bridge); }
    else { await timed(batch, viaBridge, bridge); await timed(batch, viaBare, floor); }
    ratio.push(bridge[r] / floor[r]);
  }
  return { bridge: median(bridge), floor: median(floor), ratio: median(ratio) };
}
function base64Of(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
  const parts = [];
  for (let i = 0; i < size; i += 8192) parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 8192)));
  return btoa(parts.join(''));
}
// The bare side builds its body from the same arguments on each call, as the
// page interface does for a command: the floor is then the engine's transfer
// of that body, and the ratio shows what the shell adds on the native side.
async function chunks(kind, size, rounds, batch) {
  const data = base64Of(size);
  const viaBare = () => bare(JSON.stringify({ data }));
  const begin = () => invoke('velto_' + kind + '_begin', { filename: 'bench-' + kind + '.AppImage' });
  const viaBridge = async () => {
    const received = await invoke('velto_' + kind + '_chunk', { data });
    if (received % size) throw new Error('chunk answered ' + received);
  };
  await compare(3, 2, viaBridge, viaBare, begin);  // warm-up
  return compare(rounds, batch, viaBridge, viaBare, begin);
}
(async () => {
  const cancel = () => invoke('velto_tarnel_cancel', {});
  await compare(1, 200, cancel, () => bare('{}'));  // warm-up
  const trip = await compare(20, 100, cancel, () => bare('{}'));
  const result = { trip };
  for (const [size, rounds, batch] of [[2 << 20, 21, 4], [32 << 20, 25, 1]])
    for (const kind of ['tarnel', 'update'])
      result[kind + (size >> 20)] = await chunks(kind, size, rounds, batch);
  await cancel();
  await invoke('bench_report', result);
})().catch((e) => invoke('bench_report', { error: String(e) }));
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

void print_ratio(const char* what, const fw::Json& m, double target) {
  std::printf("%-30s shell %9.3f ms   floor %9.3f ms   ratio %.2fx (target <= %.1fx)\n", what,
              m.value("bridge", 0.0), m.value("floor", 0.0), m.value("ratio", 0.0), target);
}

bool route(fw::Invoke call) {
  if (call.command != "bench_report") return velto::invoke_handler(std::move(call));
  const fw::Json& r = std::get<fw::Json>(call.body);
  if (r.contains("error")) {
    std::cerr << "benchmark page failed: " << r["error"] << "\n";
  } else {
    print_ratio("command round trip", r["trip"], 1.3);
    print_ratio("velto_tarnel_chunk 2 MiB", r["tarnel2"], 1.3);
    print_ratio("velto_update_chunk 2 MiB", r["update2"], 1.3);
    print_ratio("velto_tarnel_chunk 32 MiB", r["tarnel32"], 1.3);
    print_ratio("velto_update_chunk 32 MiB", r["update32"], 1.3);
  }
  std::fflush(stdout);
  call.resolver.resolve(nullptr);
  fw::App(call).exit(r.contains("error") ? 1 : 0);
  return true;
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
  velto::tarnel::register_slots(app);
  fw::WindowOptions options;
  options.label = "main";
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
  fw::AppContext context = velto::build_app_context(velto::make_embedded_assets());
  context.config.identifier = "velto.commands.bench";
  context.assets = std::make_unique<PageAssets>();
  // The report is the one name the shell's own table lacks.
  context.access.allowed["bench_report"] = context.access.allowed.at("velto_tarnel_chunk");
  auto app = fw::Builder().invoke_handler(route).setup(setup).build(std::move(context));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  return fw::run(*app);
}
