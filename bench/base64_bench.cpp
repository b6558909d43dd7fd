// decode_base64 on a 2 MiB chunk's Base64 text, as the chunk commands get it:
// the median of many runs, in GB/s of decoded output. Asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/detail/base64.hpp"
#include "velto/core.hpp"

namespace {

std::string encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  return out;
}

template <class F>
double median_gbps(F decode, const std::string& text, size_t out_bytes) {
  std::vector<double> rates;
  for (int i = 0; i < 201; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto got = decode(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!got || got->size() != out_bytes) return 0;
    rates.push_back(double(out_bytes) / took.count() / 1e9);
  }
  std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

int main() {
  std::vector<uint8_t> data(2 * 1024 * 1024 - 2);  // a multiple of 3, so no padding
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
  const std::string text = encode(data);
  using velto::detail::Base64Blocks;
  const double best = median_gbps([](const std::string& t) { return velto::decode_base64(t); }, text, data.size());
  const double scalar = median_gbps(
      [](const std::string& t) { return velto::detail::decode_base64_with(t, Base64Blocks::Scalar); }, text,
      data.size());
  std::printf("%-34s %6.2f GB/s (target >= 2)\n", "decode_base64, 2 MiB chunk", best);
  std::printf("%-34s %6.2f GB/s (four-character blocks only)\n", "decode_base64 without AVX2", scalar);
  return 0;
}
