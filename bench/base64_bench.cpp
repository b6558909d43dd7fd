// decode_base64 on a 2 MiB chunk's Base64 text, as the chunk commands get it:
// medians of many runs, in GB/s of decoded output. Asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/detail/base64.hpp"
#include "median.hpp"
#include "velto/core.hpp"

namespace {

using bench::median;

std::string encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  return out;
}

double gbps(size_t bytes, std::chrono::steady_clock::duration took) {
  return double(bytes) / std::chrono::duration<double>(took).count() / 1e9;
}

}  // namespace

int main() {
  std::vector<uint8_t> data(2 * 1024 * 1024 - 2);  // a multiple of 3, so no padding
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
  const std::string text = encode(data);
  using velto::detail::Base64Blocks;
  // The three ways take turns, so that a busy moment of the machine falls on all alike.
  std::vector<double> fresh, reused, scalar;
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 301; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto got = velto::decode_base64(text);
    fresh.push_back(gbps(data.size(), std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    auto into = velto::decode_base64_into(text, buffer);
    reused.push_back(gbps(data.size(), std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    auto plain = velto::detail::decode_base64_with(text, Base64Blocks::Scalar);
    scalar.push_back(gbps(data.size(), std::chrono::steady_clock::now() - start));
    if (!got || *got != data || !into || buffer != data || !plain || *plain != data) {
      std::fprintf(stderr, "base64_bench: wrong bytes\n");
      return 1;
    }
  }
  std::printf("%-36s %6.2f GB/s (target >= 2)\n", "decode_base64, 2 MiB chunk", median(fresh));
  std::printf("%-36s %6.2f GB/s (into a reused buffer, as chunks are)\n", "decode_base64_into, 2 MiB chunk",
              median(reused));
  std::printf("%-36s %6.2f GB/s (four-character blocks only)\n", "decode_base64 without AVX2", median(scalar));
  return 0;
}
