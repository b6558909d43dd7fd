// Feeds arbitrary bytes to the URL parser, the pattern compiler and the label
// glob. Besides crashes it checks that a parsed URL parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check_round_trip(const url::Url& u) {
  auto again = url::parse(u.href());
  if (!again || again->href() != u.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line, when there is one, serves as a base for the rest.
  size_t newline = text.find('\n');
  std::string_view input = newline == std::string_view::npos ? text : text.substr(newline + 1);
  std::string_view base = newline == std::string_view::npos ? std::string_view() : text.substr(0, newline);

  if (auto u = url::parse(text)) check_round_trip(*u);
  if (auto b = url::parse(base)) {
    if (auto u = url::parse(input, &*b)) check_round_trip(*u);
  }
  if (auto p = url::Pattern::compile(base)) {
    (void)p->test(input);
  }
  if (auto p = url::Pattern::compile_access(text)) {
    (void)p->test("https://app.velto.ir/app/carepane?standalone=1#x");
  }
  (void)url::LabelGlob(base).matches(input);
  return 0;
}
