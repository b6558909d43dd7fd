// The check every download name passes before a slot or a file is touched;
// the chunk decoder is in base64.cpp.
#include <algorithm>
#include <array>

#include "velto/core.hpp"

namespace velto {
namespace {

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
