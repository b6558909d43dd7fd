// Pictures from pages: raw RGBA checks, which files reach a decoder, what
// decoding gives back, and the folders a page may load images from.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "image_codec.hpp"
#include "images.hpp"

namespace fw::detail {
namespace {

using Bytes = std::vector<uint8_t>;

// A 3x2 picture with every channel different and partial alpha.
Rgba sample() {
  Bytes pixels;
  // The last pixel, i = 5, is 50, 195, 25 with alpha 205. Alpha runs from 5 to 205 and never
  // reaches 0 or 255, so a codec that dropped alpha or swapped channels would change the bytes.
  for (uint8_t i = 0; i < 6; ++i) pixels.insert(pixels.end(), {uint8_t(10 * i), uint8_t(200 - i), uint8_t(i * i), uint8_t(40 * i + 5)});
  return rgba_image(pixels, 3, 2).value();
}

// The CRC-32 that PNG chunks carry, computed bit by bit: the register starts as all ones and is
// inverted at the end.
uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the highest byte first, as PNG stores its numbers: 20000 becomes 00 00 4e 20. The caller
// must have four bytes at this place.
void put_be32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (24 - 8 * i));
}

// A PNG whose header claims a size of its own, with a correct checksum.
Bytes png_claiming(uint32_t width, uint32_t height) {
  Bytes png = encode_png(sample()).value();
  // After the 8-byte signature come the chunk's length (8 to 11) and its name (12 to 15), so width
  // is at 16, height at 20 and the checksum at 29. The checksum must be computed after both sizes
  // are written, or the file would be refused for a bad checksum and not for its size.
  put_be32(&png[16], width);
  put_be32(&png[20], height);
  put_be32(&png[29], crc32(&png[12], 17));  // "IHDR" and its 13 bytes
  return png;
}

// A 2x1 icon in the classic bitmap form: BGRA rows bottom up, then the mask.
Bytes two_pixel_ico() {
  Bytes ico = {0, 0, 1, 0, 1, 0,                             // icon file, one image
               2, 1, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};  // 2x1, 32 bpp, size, offset 22
  const Bytes header = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0,  // height doubled for the mask
                        0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
  ico.insert(ico.end(), header.begin(), header.end());
  ico.insert(ico.end(), {30, 20, 10, 255, 60, 50, 40, 128});  // B G R A of two pixels
  ico.insert(ico.end(), {0, 0, 0, 0});                        // mask row, padded to 4 bytes
  // 22 is the 6-byte file header plus the 16-byte entry. What follows is 40 + 8 + 4 = 52 bytes,
  // and the entry keeps that size in the four bytes from 14. The two low ones are enough here, as
  // the others are already zero.
  const uint32_t size = uint32_t(ico.size() - 22);
  ico[14] = uint8_t(size);
  ico[15] = uint8_t(size >> 8);
  return ico;
}

// The format is told from the first bytes alone. The icon without an image differs from the
// accepted one only in its count, and the cursor only in its type number, so both fields have to
// be looked at. A signature that is cut off matches nothing.
TEST(ImageFormat, OnlyPngJpegAndIcoReachADecoder) {
  struct Row {
    const char* row;
    Bytes bytes;
    std::optional<std::string_view> format;
  } rows[] = {
      {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0}, "png"},
      {"jpeg", {0xff, 0xd8, 0xff, 0xe0}, "jpeg"},
      {"ico", {0, 0, 1, 0, 1, 0}, "ico"},
      {"ico with no image", {0, 0, 1, 0, 0, 0}, std::nullopt},
      {"cursor", {0, 0, 2, 0, 1, 0}, std::nullopt},
      {"gif", {'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
      {"svg", {'<', 's', 'v', 'g', ' '}, std::nullopt},
      {"cut png signature", {0x89, 'P', 'N', 'G'}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(image_format(row.bytes), row.format) << row.row;
}

// PNG loses nothing, so the bytes must be equal, colours under partial alpha included.
TEST(ImageDecode, PngGivesBackTheSamePixels) {
  const Rgba picture = sample();
  auto back = decode_image(encode_png(picture).value());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, picture.pixels);
}

TEST(ImageDecode, PicturesWithoutAlphaComeBackOpaque) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  // The colour is written as RGBA. This picture has no alpha channel, so the last ff is ignored,
  // and the 255 checked below must come from the decoder.
  gdk_pixbuf_fill(rgb, 0x336699ff);
  for (const char* type : {"png", "jpeg"}) {
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, type, nullptr, nullptr)) << type;
    // The saved buffer belongs to the caller, so it is copied and then released with g_free.
    Bytes file(buffer, buffer + size);
    g_free(buffer);
    auto back = decode_image(file);
    ASSERT_TRUE(back.has_value()) << type << ": " << back.error();
    ASSERT_EQ(back->pixels.size(), 16u) << type;
    for (size_t i = 0; i < 16; i += 4) {
      // JPEG is lossy, hence the tolerance of 3. Alpha is filled in and not decoded, so it must be
      // exact.
      EXPECT_NEAR(back->pixels[i], 0x33, 3) << type;
      EXPECT_NEAR(back->pixels[i + 1], 0x66, 3) << type;
      EXPECT_NEAR(back->pixels[i + 2], 0x99, 3) << type;
      EXPECT_EQ(back->pixels[i + 3], 255) << type;
    }
  }
  g_object_unref(rgb);
}

TEST(ImageDecode, IconsAreDecoded) {
  auto back = decode_image(two_pixel_ico());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 2u);
  EXPECT_EQ(back->height, 1u);
  // The file stores blue first: 30, 20, 10, 255 has to come back as 10, 20, 30, 255.
  EXPECT_EQ(back->pixels, (Bytes{10, 20, 30, 255, 40, 50, 60, 128}));
}

TEST(ImageDecode, RefusesWhatItCannotOrMustNotDecode) {
  // Half of the file still has the signature, so the format check lets it through and the error
  // comes from decoding.
  Bytes cut = encode_png(sample()).value();
  cut.resize(cut.size() / 2);
  // An SVG can name other files to load, so it has to be turned away by its format, before a
  // decoder sees it.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><image href='file:///etc/passwd'/></svg>";
  // The two claimed sizes stand over the data of only six pixels, so the header alone must lead to
  // the refusal; 8000x8000 would be 64 million pixels. The last row is one byte too long and is
  // not a PNG either, yet the size error is expected, so length is judged before format.
  struct Row {
    const char* row;
    Bytes bytes;
    std::string error_part;
  } rows[] = {
      {"cut short", cut, "cannot be decoded"},
      {"svg", Bytes(svg.begin(), svg.end()), "not a PNG, JPEG or ICO image"},
      {"header past the size limit", png_claiming(20000, 20000), "larger than the framework takes"},
      {"header past the pixel limit", png_claiming(8000, 8000), "larger than the framework takes"},
      {"file past the size limit", Bytes(kMaxEncodedImage + 1, 0x89), "larger than the framework takes"},
  };
  for (const Row& row : rows) {
    auto got = decode_image(row.bytes);
    ASSERT_FALSE(got.has_value()) << row.row;
    EXPECT_NE(got.error().find(row.error_part), std::string::npos) << row.row << ": " << got.error();
  }
}

// A pixel takes 4 bytes, so 2x3 needs 24. The row that is too wide brings exactly the bytes it
// needs, which leaves the width as the only reason to refuse. In the last row 2^32 times 2^32
// would wrap to 0 in 64 bits, so the sides must be checked before they are multiplied.
TEST(RawImages, SizesMustMatchThePixels) {
  struct Row {
    const char* row;
    size_t bytes;
    uint64_t width, height;
    const char* error;  // nullptr: taken
  } rows[] = {
      {"2x3", 24, 2, 3, nullptr},
      {"too few bytes", 23, 2, 3, "an image of 2x3 pixels needs 24 RGBA bytes, not 23"},
      {"zero width", 0, 0, 3, "an image must be at least 1x1 pixels"},
      {"too wide", 4 * 9000, 9000, 1, "an image of 9000x1 pixels is larger than the framework takes"},
      {"overflowing product", 4, uint64_t{1} << 32, uint64_t{1} << 32, "larger than the framework takes"},
  };
  for (const Row& row : rows) {
    // With parentheses this is row.bytes copies of the value 7, not a list of two bytes.
    auto got = rgba_image(Bytes(row.bytes, 7), row.width, row.height);
    if (!row.error) {
      EXPECT_TRUE(got.has_value()) << row.row;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << row.row;
    EXPECT_NE(got.error().find(row.error), std::string::npos) << row.row << ": " << got.error();
  }
}

// A shared beginning is not enough: "app2" starts with "app" but is another folder, so the root
// must be followed by a slash or by the end of the path. The folder counts as inside itself, and
// an empty or relative root holds nothing.
TEST(OwnFolders, APathIsInsideOnlyBelowTheFolderItself) {
  struct Row {
    const char* path;
    const char* root;
    bool inside;
  } rows[] = {
      {"/home/u/.local/share/app/icon.png", "/home/u/.local/share/app", true},
      {"/home/u/.local/share/app", "/home/u/.local/share/app", true},
      {"/home/u/.local/share/app/", "/home/u/.local/share/app/", true},
      {"/home/u/.local/share/app2/icon.png", "/home/u/.local/share/app", false},
      {"/home/u/.local/share/ap", "/home/u/.local/share/app", false},
      {"/home/u/.local/share", "/home/u/.local/share/app", false},
      {"/etc/passwd", "/home/u/.local/share/app", false},
      {"/home/u/x", "", false},
      {"/home/u/x", "relative/root", false},
  };
  for (const Row& row : rows) EXPECT_EQ(within_directory(row.path, row.root), row.inside) << row.path << " in " << row.root;
}

TEST(OwnFolders, LinksOutOfTheFolderAndOtherFoldersAreRefused) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char base_template[] = "/tmp/fw-own-XXXXXX";
  const std::string base = ::mkdtemp(base_template);
  const std::string own = base + "/own", outside = base + "/outside";
  ASSERT_EQ(g_mkdir_with_parents(own.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(outside.c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents((own + "/a.png").c_str(), "x", 1, nullptr));
  ASSERT_TRUE(g_file_set_contents((outside + "/secret.png").c_str(), "x", 1, nullptr));
  ASSERT_EQ(::symlink((outside + "/secret.png").c_str(), (own + "/link.png").c_str()), 0);
  const std::vector<std::string> roots = {own};
  // What counts is where a path ends up: going out through ".." and back in is taken, while a link
  // inside the folder that leads outside is refused. Missing files and relative paths are refused
  // as well.
  struct Row {
    std::string path;
    bool taken;
  } rows[] = {
      {own + "/a.png", true},
      {own + "/../own/a.png", true},
      {own + "/link.png", false},
      {own + "/../outside/secret.png", false},
      {outside + "/secret.png", false},
      {own + "/missing.png", false},
      {"own/a.png", false},
  };
  for (const Row& row : rows) EXPECT_EQ(resolve_own_path(row.path, roots).has_value(), row.taken) << row.path;
  EXPECT_EQ(own_directories("").size(), 0u) << "no identifier, no folders of its own";
  EXPECT_EQ(own_directories("..").size(), 0u);
  // Checks only the form of the folders returned; an empty list would pass too.
  for (const std::string& dir : own_directories("app.id")) EXPECT_TRUE(dir.ends_with("/app.id")) << dir;
  // The name holds only the fixed prefix and mkdtemp's letters and digits, so single quotes are
  // enough for the shell. rm removes the link itself and not its target.
  g_autofree gchar* command = g_strdup_printf("rm -rf '%s'", base.c_str());
  EXPECT_EQ(std::system(command), 0);
}

}  // namespace
}  // namespace fw::detail
