// decode_base64 against the plain one-pass decoder that states the rules, on
// any text; and an RFC 4648 round trip: the input bytes encoded, with blanks
// put between characters, must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/core.hpp"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBlanks = "\t\n\r ";

// The rules written out plainly: blanks skipped, the first "=" ends the data,
// six bits a character, a byte whenever eight bits are pending, leftovers dropped.
std::optional<std::vector<uint8_t>> reference_decode(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    if (c == '=') break;
    if (kBlanks.find(c) != std::string_view::npos) continue;
    const size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6 | uint32_t(value)) & 0xFFFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(uint8_t(bits >> pending));
    }
  }
  return out;
}

std::string encode(const uint8_t* data, size_t size, bool padded) {
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const size_t n = std::min<size_t>(3, size - i);
    uint32_t group = uint32_t(data[i]) << 16;
    if (n > 1) group |= uint32_t(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    for (size_t k = 0; k < 4; ++k) {
      if (k <= n)
        out += kAlphabet[(group >> (18 - 6 * k)) & 63];
      else if (padded)
        out += '=';
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for a text of %zu bytes\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto got = velto::decode_base64(text);
  const auto want = reference_decode(text);
  if (got.has_value() != want.has_value())
    fail("accepted where the rules refuse, or the other way round", text);
  if (!got && got.error() != "bad base64") fail("an error other than \"bad base64\"", text);
  if (got && *got != *want) fail("decoded bytes differ from the rules", text);

  // Round trip: every input is also a byte string to encode. The input's own
  // bytes choose where blanks go, so the fuzzer explores their placement too.
  for (bool padded : {true, false}) {
    const std::string plain = encode(data, size, padded);
    std::string spaced;
    for (size_t i = 0; i < plain.size(); ++i) {
      const uint8_t choice = data[i % size];
      if (choice & 1) spaced += kBlanks[(choice >> 1) & 3];
      spaced += plain[i];
    }
    for (const std::string& encoded : {plain, spaced}) {
      const auto back = velto::decode_base64(encoded);
      if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
        fail("round trip lost bytes", encoded);
    }
    // Anything after the first "=" is ignored.
    if (padded && size % 3 != 0) {
      const auto tail = velto::decode_base64(plain + std::string(text.substr(0, 16)));
      if (!tail || tail->size() != size) fail("bytes after padding were read", plain);
    }
  }
  return 0;
}
