#pragma once
// Pictures as pages hand them in: raw RGBA, or PNG, JPEG and ICO files,
// decoded with gdk-pixbuf. No display is needed; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace fw::detail {

// Bounds on what a page may hand in: a decoded picture costs 4 bytes a pixel.
constexpr uint32_t kMaxImageSide = 8192;
constexpr uint64_t kMaxImagePixels = uint64_t{4096} * 4096;
constexpr size_t kMaxEncodedImage = size_t{32} << 20;

// Rows top to bottom, 4 bytes a pixel, not premultiplied.
struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Checks the sizes of a raw picture.
Result<Rgba> rgba_image(std::vector<uint8_t> pixels, uint64_t width, uint64_t height);

// The loader for the file's leading bytes: "png", "jpeg" or "ico"; nothing for
// anything else. Only these loaders ever see a page's bytes: gdk-pixbuf's
// other loaders (SVG among them) may read further files.
std::optional<std::string_view> image_format(std::span<const uint8_t> bytes);

Result<Rgba> decode_image(std::span<const uint8_t> bytes);

// A new pixbuf holding a copy of the picture (caller owns the reference).
GdkPixbuf* to_pixbuf(const Rgba& image);
Result<std::vector<uint8_t>> encode_png(const Rgba& image);

}  // namespace fw::detail
