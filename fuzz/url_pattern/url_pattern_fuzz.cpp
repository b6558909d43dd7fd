// Compiles the first line as a URL pattern (both ways the program compiles
// patterns) and matches it against addresses made from the rest: the text as
// it is, inside each component of a platform address, and repeated until it is
// long. A match must neither crash nor take long, however the pattern and the
// address are written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace {

// A match takes microseconds, a long address under the sanitizers a few
// milliseconds; the margin is for a busy machine, not for the matcher.
constexpr auto kMatchBudget = std::chrono::seconds(2);
constexpr size_t kLongAddress = 8192;

std::vector<std::string> addresses_from(std::string_view text) {
  const std::string t(text);
  std::vector<std::string> out = {
      t,
      "https://app.velto.ir/" + t,
      "https://" + t + ".velto.ir/app",
      "https://" + t + "@app.velto.ir/",
      "https://app.velto.ir:" + t + "/",
      "https://app.velto.ir/app/carepane?" + t,
      "https://app.velto.ir/app/carepane#" + t,
      "fw://localhost/" + t,
  };
  if (!text.empty()) {
    std::string path = "https://app.velto.ir/", host = "https://";
    while (path.size() < kLongAddress) path += t;
    while (host.size() < kLongAddress) host += t + ".";
    out.push_back(std::move(path));
    out.push_back(host + "velto.ir/");
  }
  return out;
}

void check_match(const url::Pattern& pattern, const std::string& address) {
  const auto start = std::chrono::steady_clock::now();
  (void)pattern.test(address);
  if (auto parsed = url::parse(address)) (void)pattern.test(*parsed);
  const auto spent = std::chrono::steady_clock::now() - start;
  if (spent > kMatchBudget) {
    std::fprintf(stderr, "pattern \"%s\" took %lld ms on an address of %zu bytes\n",
                 pattern.text().c_str(),
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()),
                 address.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view source = input.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  for (auto pattern : {url::Pattern::compile(source), url::Pattern::compile_access(source)}) {
    if (!pattern) continue;
    if (pattern->text() != source) std::abort();  // the text it was compiled from
    for (const auto& address : addresses_from(rest)) check_match(*pattern, address);
    const url::Pattern copy = *pattern;
    check_match(copy, std::string(source));
  }
  return 0;
}
