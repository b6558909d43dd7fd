#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/detail/base64.hpp"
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

// The rules written plainly, one byte at a time: what every block loop of the
// real decoder must agree with, byte for byte and error for error.
std::optional<Bytes> plain_decode(std::string_view text) {
  Bytes out;
  uint32_t acc = 0;
  int pending = 0;
  for (unsigned char byte : text) {
    if (byte == '=') break;
    if (byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ') continue;
    int value = -1;
    if (byte >= 'A' && byte <= 'Z') value = byte - 'A';
    if (byte >= 'a' && byte <= 'z') value = byte - 'a' + 26;
    if (byte >= '0' && byte <= '9') value = byte - '0' + 52;
    if (byte == '+') value = 62;
    if (byte == '/') value = 63;
    if (value < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(value);
    if (pending < 2) {
      pending += 6;
    } else {
      pending -= 2;
      out.push_back(uint8_t(acc >> pending));
    }
    acc &= (1u << pending) - 1;
  }
  return out;
}

using velto::detail::Base64Blocks;

// The block loops the machine can run, each named for the failure message.
std::vector<std::pair<const char*, Base64Blocks>> runnable_blocks() {
  std::vector<std::pair<const char*, Base64Blocks>> out = {{"scalar", Base64Blocks::Scalar},
                                                           {"best", Base64Blocks::Best}};
  if (velto::detail::cpu_has_avx2()) out.emplace_back("avx2", Base64Blocks::Avx2);
  return out;
}

// Also into a buffer that still holds the previous text's bytes and room, as
// the chunk commands reuse theirs: nothing of the old contents may show.
void expect_same_as_plain(const std::string& text, const std::string& what) {
  static std::vector<uint8_t> reused;
  const auto want = plain_decode(text);
  for (const auto& [name, blocks] : runnable_blocks()) {
    const auto got = velto::detail::decode_base64_with(text, blocks);
    ASSERT_EQ(got.has_value(), want.has_value()) << name << ", " << what;
    if (got)
      ASSERT_EQ(*got, *want) << name << ", " << what;
    else
      ASSERT_EQ(got.error(), "bad base64") << name << ", " << what;
    const auto into = velto::detail::decode_base64_into(text, blocks, reused);
    ASSERT_EQ(into.has_value(), want.has_value()) << name << " into a used buffer, " << what;
    EXPECT_EQ(reused, want.value_or(Bytes{})) << name << " into a used buffer, " << what;
  }
}

// A run of alphabet characters long enough to cross several wide blocks.
std::string alphabet_run(size_t n, uint32_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(seed);
  std::string out(n, 'A');
  for (char& c : out) c = kAlphabet[rng() % 64];
  return out;
}

// Where a block loop hands over to the one-pass rules and back is where a
// block decoder goes wrong: one odd byte at every offset of a text that spans
// several wide blocks, and two odd bytes that shift the groups off the blocks.
TEST(DecodeBase64, BlockLoopsMatchThePlainRulesAroundEveryOddByte) {
  const std::pair<const char*, std::string> odd_bytes[] = {
      {"space", " "},     {"line feed", "\n"}, {"CR LF", "\r\n"},        {"padding", "="},
      {"minus", "-"},     {"high byte", "\x80"}, {"byte 255", "\xFF"},   {"NUL", std::string(1, '\0')},
      {"form feed", "\f"}, {"tab", "\t"},
  };
  const std::string run = alphabet_run(130, 1);
  for (const auto& [what, odd] : odd_bytes) {
    for (size_t at = 0; at <= run.size(); ++at) {
      std::string text = run;
      text.insert(at, odd);
      expect_same_as_plain(text, std::string(what) + " at " + std::to_string(at));
      text.insert(std::min(text.size(), at + 37), odd);
      expect_same_as_plain(text, std::string(what) + " twice from " + std::to_string(at));
    }
  }
  for (size_t n = 0; n <= 200; ++n) expect_same_as_plain(alphabet_run(n, uint32_t(n)), "clean run of " + std::to_string(n));
}

// Random texts mostly of the alphabet with blanks, padding and bad bytes
// strewn in at random rates, of lengths up to a few wide blocks and beyond.
TEST(DecodeBase64, BlockLoopsMatchThePlainRulesOnRandomTexts) {
  std::mt19937 rng(20240517);
  const std::string odd = std::string("\t\n\r =-_*\f\x80\xC3\xFF", 13) + '\0';
  for (int round = 0; round < 4000; ++round) {
    const size_t n = round % 10 == 0 ? rng() % 5000 : rng() % 300;
    std::string text = alphabet_run(n, rng());
    const uint32_t rate = 1 + rng() % 400;  // odd bytes per 10000
    for (char& c : text)
      if (rng() % 10000 < rate) c = odd[rng() % odd.size()];
    expect_same_as_plain(text, "round " + std::to_string(round));
  }
}

// Line-wrapped Base64 of a large chunk, as some encoders send it.
TEST(DecodeBase64, LineWrappedChunkRoundTrips) {
  std::string data(3 * 50000 + 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 5);
  const std::string flat = tarnel_test::encode_base64(data);
  std::string wrapped;
  for (size_t i = 0; i < flat.size(); i += 76) wrapped += flat.substr(i, 76) + "\r\n";
  auto got = velto::decode_base64(wrapped);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, bytes_of(data));
  expect_same_as_plain(wrapped, "wrapped chunk");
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
