/*
 * Works on slash-separated paths as text alone: the file system is not consulted, so symbolic
 * links are not followed and ".." merely cancels the name before it. join and resolve assemble a
 * path and leave the cleaning to normalize, and extname builds on basename. normalize and join
 * keep a trailing slash, while resolve drops it.
 */
#include "path_rules.hpp"

#include <vector>

namespace fw::path_rules {
namespace {

// Stops at one character, so that the root "/" survives.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.ends_with('/');
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A relative path keeps the steps that lead out of it: "a/../../b" gives "../b", while
      // "/../b" gives "/b".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);  // above the root there is nothing to leave
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  if (absolute) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty()) out.push_back('.');
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string path;
  // Goes from the last part backwards and stops once the path is absolute, so earlier parts and
  // cwd no longer count: "/a", "b", "../c" give "/a/c".
  for (size_t i = parts.size(); i-- > 0 && !is_absolute(path);) {
    if (parts[i].empty()) continue;
    path = path.empty() ? parts[i] : parts[i] + "/" + path;
  }
  if (!is_absolute(path)) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  return std::string(without_trailing_slashes(normalize(path)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_slashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = without_trailing_slashes(path.substr(0, slash));
  if (head.empty()) return "/";
  return std::string(head);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The strict size test keeps a name that consists of ext alone: ".txt" without ".txt" stays
  // ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const std::string base = basename(path);
  const size_t name = base.find_first_not_of('.');
  if (name == std::string::npos) return "";
  const size_t dot = base.rfind('.');
  // Dots before the first other character start no extension: ".bashrc" gives "", "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot < name) return "";
  return base.substr(dot);
}

}  // namespace fw::path_rules
