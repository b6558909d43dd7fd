#include "velto/build_settings.hpp"
#include "velto/core.hpp"

namespace velto {

bool is_own_app_page(const fw::Window& window) {
  const auto platform = url::parse(START_URL);
  if (!platform) return false;
  const auto address = window.url();
  if (!address) return false;
  const auto page = url::parse(*address);
  if (!page) return false;
  if (page->scheme() != "https") return false;
  if (page->host() != platform->host()) return false;
  return window.label() == "main";
}

}  // namespace velto
