// Component accessors and the origin of a parsed URL.
#include <string>

#include "detail.hpp"

namespace url {

// Slices one stored string, href_, by the offsets in parts_, so the accessors copy nothing and
// their views last only while this Url lives and href_ stays unchanged. origin() builds on them
// and returns its own string.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, parts_.scheme_end); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(parts_.username_begin, parts_.username_end - parts_.username_begin);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(parts_.password_begin, parts_.password_end - parts_.password_begin);
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(parts_.host_begin, parts_.host_end - parts_.host_begin);
}

std::string_view Url::path() const {
  return std::string_view(href_).substr(parts_.path_begin, parts_.path_end - parts_.path_begin);
}

std::optional<std::string_view> Url::query() const {
  // Offset 0 means no query; a bare "?" has a nonzero offset and gives an empty view instead.
  if (parts_.query_begin == 0) return std::nullopt;
  uint32_t end = parts_.fragment_begin != 0 ? parts_.fragment_begin - 1 : static_cast<uint32_t>(href_.size());
  return std::string_view(href_).substr(parts_.query_begin, end - parts_.query_begin);
}

std::optional<std::string_view> Url::fragment() const {
  if (parts_.fragment_begin == 0) return std::nullopt;
  return std::string_view(href_).substr(parts_.fragment_begin);
}

bool Url::is_special() const { return detail::is_special_scheme(scheme()); }

std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL carries the origin of the URL in its path, when that is http(s).
    auto inner = parse(path());
    // Recursion stops after one level, since the inner scheme is http or https, not blob.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || s == "file") return "null";
  std::string out(s);
  out += "://";
  out += host();
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace url
