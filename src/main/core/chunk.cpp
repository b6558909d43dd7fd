// The two checks every download chunk and download name pass before a slot or
// a file is touched.
#include <algorithm>
#include <array>

#include "velto/core.hpp"

namespace velto {
namespace {

constexpr int8_t kSkip = -2;
constexpr int8_t kBad = -1;

// Value of each byte in the standard RFC 4648 alphabet; kSkip for the blanks
// that line-wrapped encoders put in, kBad for everything else.
constexpr std::array<int8_t, 256> make_base64_table() {
  std::array<int8_t, 256> table{};
  table.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = int8_t(i);
    table['a' + i] = int8_t(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = int8_t(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kSkip;
  return table;
}
constexpr auto kBase64 = make_base64_table();

bool is_kept_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  auto tail = text.substr(text.size() - lower_suffix.size());
  return std::ranges::equal(tail, lower_suffix, [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<uint8_t> out;
  // Chunks are megabytes: size the buffer once so it never grows.
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int pending = 0;
  for (unsigned char byte : text) {
    if (byte == '=') break;  // padding ends the data, whatever follows it
    const int8_t value = kBase64[byte];
    if (value == kSkip) continue;
    if (value == kBad) return std::unexpected("bad base64");
    acc = (acc << 6) | uint32_t(value);
    if (pending < 2) {
      pending += 6;
    } else {
      pending -= 2;
      out.push_back(uint8_t(acc >> pending));
    }
    acc &= (1u << pending) - 1;  // keep only the bits not yet emitted
  }
  return out;
}

std::expected<std::string, std::string> check_installer_name(std::string_view proposed) {
  if (auto slash = proposed.find_last_of("/\\"); slash != std::string_view::npos)
    proposed.remove_prefix(slash + 1);
  std::string name;
  std::ranges::copy_if(proposed, std::back_inserter(name), is_kept_name_char);
  // A leading dash would read as an option wherever the bare name is passed on.
  const auto first = name.find_first_not_of(".-");
  if (first == std::string::npos) return std::unexpected("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > 128) return std::unexpected("bad installer name");
  for (std::string_view ending : {".exe", ".msi", ".appimage", ".deb"})
    if (ends_with_ignoring_case(name, ending)) return name;
  return std::unexpected("unsupported installer kind");
}

}  // namespace velto
