#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "velto/core.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct DecodeCase {
  const char* what;
  std::string text;
  Bytes expected;
};

TEST(DecodeBase64, DecodesStandardTexts) {
  const DecodeCase cases[] = {
      {"RFC 4648 f", "Zg==", bytes_of("f")},
      {"RFC 4648 fo", "Zm8=", bytes_of("fo")},
      {"RFC 4648 foo", "Zm9v", bytes_of("foo")},
      {"RFC 4648 foob", "Zm9vYg==", bytes_of("foob")},
      {"RFC 4648 fooba", "Zm9vYmE=", bytes_of("fooba")},
      {"RFC 4648 foobar", "Zm9vYmFy", bytes_of("foobar")},
      {"all six-bit values", "+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"high bytes", "AP8A/w==", Bytes{0x00, 0xFF, 0x00, 0xFF}},
      {"line feed inside", "Zm9v\nYmFy", bytes_of("foobar")},
      {"carriage return inside", "Z\rm9vYmFy", bytes_of("foobar")},
      {"tab inside", "Zm\t9vYmFy", bytes_of("foobar")},
      {"space inside", "Zm9vYm Fy", bytes_of("foobar")},
      {"blanks at both ends", " \r\nZm9vYmFy\t ", bytes_of("foobar")},
      {"one byte without padding", "Zg", bytes_of("f")},
      {"one byte with one padding", "Zg=", bytes_of("f")},
      {"anything after the first =", "Zg==!!-_\x80 garbage", bytes_of("f")},
      {"leftover bits dropped", "Zm9vY", bytes_of("foo")},
      {"single character", "Z", Bytes{}},
      {"empty", "", Bytes{}},
      {"starts with =", "=Zm9v", Bytes{}},
  };
  for (const auto& c : cases) {
    auto got = velto::decode_base64(c.text);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.expected) << c.what;
  }
}

TEST(DecodeBase64, RejectsBytesOutsideTheAlphabet) {
  const std::pair<const char*, std::string> cases[] = {
      {"url-safe minus", "Zm9-"},
      {"url-safe underscore", "Zm9_"},
      {"form feed", "Zm9v\fYmFy"},
      {"vertical tab", "Zm9v\vYmFy"},
      {"byte above 127", "Zm9v\xC3\xA9"},
      {"NUL", std::string("Zm\0v", 4)},
      {"bad byte after good output", "Zm9vYmFy*"},
  };
  for (const auto& [what, text] : cases) {
    auto got = velto::decode_base64(text);
    ASSERT_FALSE(got.has_value()) << what;
    EXPECT_EQ(got.error(), "bad base64") << what;
  }
}

TEST(DecodeBase64, LargeChunkRoundTrips) {
  // Every byte value, as a chunk of a binary download would carry.
  std::string data(3 * 100000 + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
  const std::string text = tarnel_test::encode_base64(data);
  auto got = velto::decode_base64(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, bytes_of(data));
}

struct NameCase {
  const char* what;
  std::string proposed;
  std::string expected;  // the cleaned name, or the error text
  bool ok;
};

TEST(CheckInstallerName, CleansAndChecksEndings) {
  const std::string kept128 = std::string(124, 'a') + ".deb";
  const std::string kept129 = std::string(125, 'a') + ".deb";
  const NameCase cases[] = {
      {"plain AppImage", "Chat-1.2.AppImage", "Chat-1.2.AppImage", true},
      {"backslash path, spaces and parentheses", "C:\\Users\\me\\Downloads\\My App (x64) 1.0.exe",
       "MyAppx641.0.exe", true},
      {"mixed-case ending kept as written", "tool.aPpImAgE", "tool.aPpImAgE", true},
      {"upper-case exe", "SETUP.EXE", "SETUP.EXE", true},
      {"msi", "x.msi", "x.msi", true},
      {"dotdot parts", "../../etc/../evil.deb", "evil.deb", true},
      {"non-ASCII letters dropped", "caf\xC3\xA9-app.deb", "caf-app.deb", true},
      {"trailing dot after an ending", "app.deb.", "app.deb", true},
      {"leading dots removed", "...hidden.deb", "hidden.deb", true},
      {"leading dashes and dots removed", "-.--rf.AppImage", "rf.AppImage", true},
      {"only dashes", "--", "bad installer name", false},
      {"last ending accepted", "app.tar.deb", "app.tar.deb", true},
      {"128 kept characters", kept128, kept128, true},
      {"129 kept characters", kept129, "bad installer name", false},
      {"ends with slash", "dir/", "bad installer name", false},
      {"ends with backslash", "dir\\", "bad installer name", false},
      {"only dropped characters", " ()!@#$%", "bad installer name", false},
      {"only dots", "....", "bad installer name", false},
      {"empty", "", "bad installer name", false},
      {"dots then an ending's letters", "..deb", "unsupported installer kind", false},
      {"accepted ending followed by another", "app.deb.zip", "unsupported installer kind", false},
      {"no ending", "README", "unsupported installer kind", false},
      {"ending without dot", "appdeb", "unsupported installer kind", false},
  };
  for (const auto& c : cases) {
    auto got = velto::check_installer_name(c.proposed);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? *got : got.error(), c.expected) << c.what;
  }
}

}  // namespace
