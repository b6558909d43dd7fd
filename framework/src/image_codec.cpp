/*
 * Turns PNG, JPEG and ICO bytes into plain RGBA pixels, and such pixels into a GdkPixbuf or PNG
 * bytes. Encoded input goes through decode_image, which picks a loader by the leading bytes and
 * has from_pixbuf copy the result; raw pixels enter through rgba_image. Both hold the size against
 * check_size, and both return exactly width * height * 4 bytes without row padding. to_pixbuf
 * relies on that layout, and encode_png builds on to_pixbuf.
 */
#include "image_codec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "gobject.hpp"

namespace fw::detail {
namespace {

// The length is compared first, so input shorter than the signature is a mismatch and is not read
// past its end.
bool starts_with(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

Status check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected("an image must be at least 1x1 pixels");
  // The sides are tested before the product, so huge 64-bit values from a caller of rgba_image are
  // refused without being multiplied.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
    return std::unexpected("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels is larger than the framework takes");
  return {};
}

// Carries the verdict from the signal handler, which has no return value, to decode_image.
struct SizeCheck {
  bool too_large = false;
};

// Refuses a picture whose header announces a size past the limits before
// the loader allocates its pixels: a size of zero makes the loaders stop.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  // Negative sizes are clamped to 0, which check_size refuses; cast directly, -1 would become an
  // enormous unsigned number.
  if (check_size(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)))) return;
  static_cast<SizeCheck*>(data)->too_large = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

Rgba from_pixbuf(GdkPixbuf* pixbuf) {
  Rgba out;
  out.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
  out.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  out.pixels.resize(size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    // Source rows may end in padding, so they are found by stride, while the output is packed. In
    // an RGB picture 5 pixels wide with a stride of 16, pixel x=2, y=1 is read at byte 16 + 6 = 22
    // and written at (5 + 2) * 4 = 28.
    const guint8* row = data + size_t(y) * size_t(stride);
    for (uint32_t x = 0; x < out.width; ++x) {
      const guint8* px = row + size_t(x) * size_t(channels);
      uint8_t* to = &out.pixels[(size_t(y) * out.width + x) * 4];
      to[0] = px[0];
      to[1] = px[1];
      to[2] = px[2];
      // A source without alpha has no fourth byte to read, so its pixels become opaque.
      to[3] = alpha ? px[3] : 255;
    }
  }
  return out;
}

}  // namespace

Result<Rgba> rgba_image(std::vector<uint8_t> pixels, uint64_t width, uint64_t height) {
  if (auto ok = check_size(width, height); !ok) return std::unexpected(ok.error());
  // A 2x3 image needs exactly 24 bytes; longer input is refused as well as shorter.
  if (pixels.size() != width * height * 4)
    return std::unexpected("an image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels needs " +
                           std::to_string(width * height * 4) + " RGBA bytes, not " + std::to_string(pixels.size()));
  return Rgba{uint32_t(width), uint32_t(height), std::move(pixels)};
}

std::optional<std::string_view> image_format(std::span<const uint8_t> bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return "png";
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) return "jpeg";
  // Four such plain bytes are a weak signature, so the image count in bytes 4 and 5 must also be
  // non-zero. The length test has to come before those bytes are read.
  if (starts_with(bytes, {0, 0, 1, 0}) && bytes.size() >= 6 && (bytes[4] | bytes[5]) != 0) return "ico";
  return std::nullopt;
}

Result<Rgba> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxEncodedImage) return std::unexpected("the image file is larger than the framework takes");
  auto format = image_format(bytes);
  if (!format) return std::unexpected("not a PNG, JPEG or ICO image");
  GErrorPtr error;
  // Naming the type keeps GdkPixbuf from choosing among its other installed loaders. The names
  // from image_format are therefore also GdkPixbuf's loader names.
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(std::string(*format).c_str(), error.out_param()));
  if (!loader) return std::unexpected(std::string("no image loader for ") + std::string(*format) + ": " + error.message());
  SizeCheck size;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
  bool written = true;
  constexpr size_t kChunk = 64 * 1024;
  // Feeding in pieces lets the loop stop soon after the header has announced too large a size.
  // 150000 bytes go in as 65536, 65536 and 18928.
  for (size_t at = 0; written && !size.too_large && at < bytes.size(); at += kChunk)
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, std::min(kChunk, bytes.size() - at),
                                      error.out_param());
  // Closed in any case: a loader left open warns when it is finalized.
  GErrorPtr close_error;
  // Closing can itself report an error, for instance on a truncated file. It has its own holder
  // because out_param() clears an earlier error, and the message of a failed write would be lost.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out_param());
  // Tested first, since stopping the loader over its size can also make the write or the close
  // fail, with a less useful message.
  if (size.too_large) return std::unexpected("the image is larger than the framework takes");
  if (!written) return std::unexpected(std::string("the image cannot be decoded: ") + error.message());
  if (!closed) return std::unexpected(std::string("the image cannot be decoded: ") + close_error.message());
  // The loader owns this pixbuf, so it is not put in a GRef; from_pixbuf copies the pixels before
  // the loader is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected("the image cannot be decoded");
  // from_pixbuf reads one byte per channel in the order red, green, blue.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
    return std::unexpected("the image has a pixel format the framework does not take");
  return from_pixbuf(pixbuf);
}

// The caller owns the result. g_bytes_new copies the pixels and the pixbuf holds its own reference
// to the copy, so neither image nor the local reference has to outlive this call.
GdkPixbuf* to_pixbuf(const Rgba& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                int(image.height), int(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<std::vector<uint8_t>> encode_png(const Rgba& image) {
  GRef<GdkPixbuf> pixbuf(to_pixbuf(image));
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr error;
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out_param(), nullptr))
    return std::unexpected(std::string("the image cannot be written as PNG: ") + error.message());
  // The buffer was allocated by GLib, so it is copied into the vector and released with g_free.
  std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

}  // namespace fw::detail
