// Media settings and the silent permission policy of the main web view.
#include <webkit2/webkit2.h>

#include "detail/commands.hpp"
#include "url/url.hpp"

namespace velto::detail {
namespace {

using PermissionHost = std::optional<std::string>;

bool shows_permission_host(WebKitWebView* view, const PermissionHost& permission_host) {
  const char* address = webkit_web_view_get_uri(view);
  if (!address || !permission_host) return false;
  const auto page = url::parse(address);
  if (!page || !page->has_host() || page->host().empty()) return false;
  return page->host() == *permission_host;
}

bool is_grantable_kind(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(type, webkit_user_media_permission_request_get_type());
}

// Judged against the top-level page's address at the moment of the request.
// Always handled here, so WebKit never shows a dialog of its own.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto& permission_host = *static_cast<const PermissionHost*>(data);
  bool grant = false;
  try {
    grant = shows_permission_host(view, permission_host) && is_grantable_kind(request);
  } catch (...) {
    grant = false;  // nothing may unwind through GLib
  }
  if (grant)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void free_permission_host(gpointer data, GClosure*) { delete static_cast<PermissionHost*>(data); }

}  // namespace

void enable_media_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return;
  g_object_ref_sink(settings);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  g_object_unref(settings);
}

void connect_permission_policy(WebKitWebView* view, std::optional<std::string> permission_host) {
  auto* block = new PermissionHost(std::move(permission_host));
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), block,
                        free_permission_host, GConnectFlags(0));
}

}  // namespace velto::detail
