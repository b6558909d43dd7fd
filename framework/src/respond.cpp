// Finishing custom-scheme requests with a complete response.
#include <libsoup/soup.h>

#include "detail.hpp"
#include "main_thread.hpp"

namespace fw::detail {

void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  assert_main_thread("finish_request");
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 length = gint64(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace fw::detail
