#pragma once
// Text rules for POSIX paths: nothing here looks at the file system.
#include <span>
#include <string>
#include <string_view>

namespace fw::path_rules {

bool is_absolute(std::string_view path);
// Collapses repeated slashes, "." and ".." ("" is "."); keeps a trailing slash.
std::string normalize(std::string_view path);
// The parts joined with "/" and normalized; empty parts are skipped.
std::string join(std::span<const std::string> parts);
// The parts taken right to left until one is absolute, on top of cwd; normalized,
// without a trailing slash.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last part; without ext when it ends so and is longer than ext.
std::string basename(std::string_view path, std::string_view ext = {});
// From the last dot of the last part, or "" when it has none (leading dots do not count).
std::string extname(std::string_view path);

}  // namespace fw::path_rules
