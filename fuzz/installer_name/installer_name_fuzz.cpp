// check_installer_name on any proposed name: an accepted name is a bare file
// name (no separator, NUL, leading dot or dash, nothing outside the kept
// characters, at most 128 bytes) with an accepted ending, taken in order from
// the last path part; checking it again gives it back unchanged; and the
// answer agrees with the rules written out plainly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "velto/core.hpp"

namespace {

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool has_accepted_ending(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  for (std::string_view ending : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(ending)) return true;
  return false;
}

// The rules, step by step.
std::expected<std::string, std::string> reference(std::string_view proposed) {
  const size_t slash = proposed.find_last_of("/\\");
  if (slash != std::string_view::npos) proposed = proposed.substr(slash + 1);
  std::string name;
  for (char c : proposed)
    if (kept(c)) name += c;
  // A leading dash would read as an option to the programs the name is given to.
  while (!name.empty() && (name.front() == '.' || name.front() == '-')) name.erase(0, 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 128) return std::unexpected("bad installer name");
  if (!has_accepted_ending(name)) return std::unexpected("unsupported installer kind");
  return name;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

[[noreturn]] void fail(const char* what, std::string_view proposed, std::string_view got) {
  std::fprintf(stderr, "%s: proposed %zu bytes, got \"%.*s\"\n", what, proposed.size(),
               int(got.size()), got.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view proposed(reinterpret_cast<const char*>(data), size);
  const auto got = velto::check_installer_name(proposed);
  const auto want = reference(proposed);
  if (!got) {
    if (got.error() != "bad installer name" && got.error() != "unsupported installer kind")
      fail("unknown error", proposed, got.error());
    if (want) fail("refused a name the rules accept", proposed, *want);
    if (got.error() != want.error()) fail("refused with the wrong error", proposed, got.error());
    return 0;
  }
  const std::string& name = *got;
  if (name.empty() || name.size() > 128) fail("length out of bounds", proposed, name);
  if (!std::ranges::all_of(name, kept))
    fail("holds a character outside the kept set", proposed, name);
  if (name.front() == '.' || name.front() == '-' || name.back() == '.')
    fail("dot or dash at an end", proposed, name);
  if (!has_accepted_ending(name)) fail("no accepted ending", proposed, name);
  const size_t slash = proposed.find_last_of("/\\");
  if (!is_subsequence(name,
                      slash == std::string_view::npos ? proposed : proposed.substr(slash + 1)))
    fail("not taken from the last path part", proposed, name);
  if (!want || *want != name) fail("differs from the rules", proposed, name);
  const auto again = velto::check_installer_name(name);
  if (!again || *again != name) fail("not stable when checked again", proposed, name);
  return 0;
}
