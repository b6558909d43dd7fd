#pragma once
// Images as resources: what the image commands make and what menus and tray
// icons show.
#include <span>
#include <string>

#include "image_codec.hpp"
#include "resources.hpp"

namespace fw::detail {

struct Image : Resource {
  static constexpr std::string_view kKind = "image";
  explicit Image(Rgba picture) : rgba(std::move(picture)) {}
  std::string_view kind() const override { return kKind; }
  const Rgba rgba;
};

// The image a call names under key, from the caller's table; nothing when
// the argument is null or absent.
Result<std::shared_ptr<Image>> opt_image_arg(const Invoke& call, std::string_view key);

// Whether path lies inside root (both absolute and without "." or ".."
// steps): root itself or below it, never a sibling that shares its prefix.
bool within_directory(std::string_view path, std::string_view root);

// The application's own folders, under its identifier: configuration, data,
// cache. The only places from which a page may load an image by path.
std::vector<std::string> own_directories(const std::string& identifier);

// Why path may not be read from the roots given, or nothing when it may.
// path is resolved through its symbolic links first.
Result<std::string> resolve_own_path(const std::string& path, std::span<const std::string> roots);

}  // namespace fw::detail
