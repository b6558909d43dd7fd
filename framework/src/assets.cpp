// The fw:// scheme: the application's embedded pages.
#include "detail.hpp"

namespace fw::detail {
namespace {

// The suffixes are matched exactly, so "/A.HTML" goes out as application/octet-stream. The order
// of the table does not matter: "/app.mjs" ends in "mjs", not ".js", and so cannot be taken by the
// earlier entry.
std::string_view mime_type_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},           {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},            {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},           {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},           {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".wasm", "application/wasm"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

// The application's asset store may throw; that must not unwind through the engine.
std::optional<std::vector<uint8_t>> lookup(const Assets& assets, const char* path, bool& failed) {
  try {
    return assets.get(path);
  } catch (...) {
    failed = true;
    return std::nullopt;
  }
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // Null once the application is gone; the request then falls through to the 404 answer below, so
  // the engine still gets a reply.
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<uint8_t>> page;
  // Tells a store that threw (500) from one that has no such page (404); both leave `page` empty.
  bool failed = false;
  if (app && app->context.assets && uri.starts_with("fw://localhost/") && path)
    page = lookup(*app->context.assets, path, failed);
  if (failed) {
    finish_request(request, 500, "text/plain", "the asset could not be read", {});
    return;
  }
  if (!page) {
    finish_request(request, 404, "text/plain", "not found", {});
    return;
  }
  // A filled `page` proves that `app` and `path` were not null, so both are used from here on
  // without a test.
  std::vector<std::pair<std::string, std::string>> headers;
  if (app->context.config.csp) headers.emplace_back("Content-Security-Policy", *app->context.config.csp);
  finish_request(request, 200, mime_type_of(path), std::string(page->begin(), page->end()), headers);
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<AppState>& app) {
  WebKitWebContext* context = app->web_context.get();
  // The registration owns this heap copy and frees it through the callback. It is weak because the
  // application holds the web context: a strong pointer would keep both alive forever.
  webkit_web_context_register_uri_scheme(context, "fw", serve_asset, new std::weak_ptr<AppState>(app),
                                         [](gpointer d) { delete static_cast<std::weak_ptr<AppState>*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "fw");
}

}  // namespace fw::detail
