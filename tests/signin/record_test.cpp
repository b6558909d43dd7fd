/*
 * Pins the rules of the shared sign-in record: which user ids and tokens make a new one, the exact
 * text it is written as, and which texts are read back. Writing knows a single form, a compact
 * JSON object, while reading also accepts other member orders, white space and an array. Text that
 * breaks a rule gives no record at all, never a partly filled one. The last test covers the
 * trimming of white space on its own.
 */
#include <gtest/gtest.h>

#include "shared_signin/shared_signin.hpp"

namespace ss = shared_signin;

namespace {

const std::string kToken16 = "abcdefghij-_.+/=";  // 16 bytes, every sign once

struct NewCase {
  const char* name;
  std::string user_id;
  std::string token;
  bool accepted;
};

TEST(SharedRecord, NewRecordRules) {
  // Lengths are tested on both sides of each limit: 64 and 65 for the user id, 15 and 16 as well
  // as 4096 and 4097 for the token. The rows about signs extend kToken16, which is already long
  // enough, so a refusal there is due to the sign and not to the length.
  const NewCase cases[] = {
      {"user id of 64 letters", std::string(64, 'u'), kToken16, true},
      {"user id of 65 letters", std::string(65, 'u'), kToken16, false},
      {"empty user id", "", kToken16, false},
      {"user id with a dot", "jane.doe", kToken16, false},
      {"user id with _ and -", "Jane_Doe-7", kToken16, true},
      {"token of 15 bytes", "u1", std::string(15, 't'), false},
      {"token of 16 bytes", "u1", std::string(16, 't'), true},
      {"token of 4096 bytes", "u1", std::string(4096, 't'), true},
      {"token of 4097 bytes", "u1", std::string(4097, 't'), false},
      {"token with ~", "u1", kToken16 + "~", true},
      {"token with a blank", "u1", kToken16 + " x", false},
      {"token with %", "u1", kToken16 + "%", false},
  };
  for (const auto& c : cases) {
    const auto record = ss::new_shared_record(c.user_id, c.token);
    EXPECT_EQ(record.has_value(), c.accepted) << c.name;
    if (record) {
      EXPECT_EQ(record->v, 1) << c.name;
      EXPECT_EQ(record->user_id, c.user_id) << c.name;
      EXPECT_EQ(record->refresh_token, c.token) << c.name;
      // The time is taken when the record is made, so it is compared with a tolerance of 5000 ms.
      // A value in seconds would miss by far.
      EXPECT_NEAR(static_cast<double>(record->updated_at), static_cast<double>(ss::now_millis()), 5000.0) << c.name;
    }
  }
}

TEST(SharedRecord, WrittenTextIsCompactInFieldOrder) {
  const ss::SharedRecord record{1, "user-1", kToken16, 1700000000123};
  // Comparing the whole text fixes the member order and the absence of blanks, which a comparison
  // of parsed JSON would not notice.
  EXPECT_EQ(ss::encode_shared_record(record),
            R"({"v":1,"user_id":"user-1","refresh_token":"abcdefghij-_.+/=","updated_at":1700000000123})");
  EXPECT_EQ(ss::decode_shared_record(ss::encode_shared_record(record)), record);
}

struct ReadCase {
  const char* name;
  std::string text;
  // Serves as two expectations in one: whether the text is accepted, and the time it then holds. A
  // 0 means an accepted record without updated_at, which is not the same as nothing.
  std::optional<int64_t> updated_at;  // nothing: the text reads as no record
};

TEST(SharedRecord, ReadRules) {
  // The token with its JSON quotes, ready to be joined into the rows; alone it is a complete JSON
  // string, used by the "bare string" row.
  const std::string t = "\"" + kToken16 + "\"";
  // In the array form the position decides: version, user id, token and an optional time, so three
  // or four elements are read, two or five are not. Unknown members are skipped with all they
  // contain, so the "v" inside "x" does not count as a second version, whereas a repeated user_id
  // is refused. NUL bytes are added as std::string(1, '\0') because a literal converted to a
  // string would end at them.
  const ReadCase cases[] = {
      {"object form", R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":42})", 42},
      {"members in another order, no updated_at", R"({"user_id":"u1","refresh_token":)" + t + R"(,"v":1})", 0},
      {"white space around and inside", " \n\t{ \"v\" : 1 , \"user_id\":\"u1\",\"refresh_token\":" + t + "}\r\n", 0},
      {"negative updated_at", R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":-3})", -3},
      {"extra member of another name", R"({"v":1,"x":{"v":[2,{"a":null}]},"user_id":"u1","refresh_token":)" + t + "}", 0},
      {"array of four", R"([1,"u1",)" + t + ",42]", 42},
      {"array of three", R"([1,"u1",)" + t + "]", 0},
      {"array of five", R"([1,"u1",)" + t + ",42,0]", std::nullopt},
      {"array of two", R"([1,"u1"])", std::nullopt},
      {"version 2", R"({"v":2,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {"version 256", R"({"v":256,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {"version as a string", R"({"v":"1","user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {"version as a float", R"({"v":1.0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {"user id twice", R"({"v":1,"user_id":"u1","user_id":"u2","refresh_token":)" + t + "}", std::nullopt},
      {"missing version", R"({"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {"text after the closing brace", R"({"v":1,"user_id":"u1","refresh_token":)" + t + "} x", std::nullopt},
      {"a second value after it", R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}{}", std::nullopt},
      {"token of 15 bytes", R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmno"})", std::nullopt},
      {"user id as an object", R"({"v":1,"user_id":{},"refresh_token":)" + t + "}", std::nullopt},
      {"updated_at past 64 bits", R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})", std::nullopt},
      {"byte order mark before it", "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + t + "}", std::nullopt},
      {"a NUL after it", R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}" + std::string(1, '\0'), std::nullopt},
      {"a NUL and junk after it", R"([1,"u1",)" + t + "]" + std::string(1, '\0') + "junk", std::nullopt},
      {"a NUL before it", std::string(1, '\0') + R"([1,"u1",)" + t + "]", std::nullopt},
      {"a bare string", t, std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = ss::decode_shared_record(c.text);
    // Stops the test on a mismatch, because *c.updated_at below may only be read when the row
    // expects a record.
    ASSERT_EQ(record.has_value(), c.updated_at.has_value()) << c.name;
    if (record) {
      EXPECT_EQ(record->user_id, "u1") << c.name;
      EXPECT_EQ(record->refresh_token, kToken16) << c.name;
      EXPECT_EQ(record->updated_at, *c.updated_at) << c.name;
    }
  }
}

TEST(SharedRecord, TrimWhiteSpaceUsesUnicodeWhiteSpace) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space; both go, while the blank
  // between x and y stays. Whole characters have to be recognised, not single bytes.
  EXPECT_EQ(ss::trim_white_space(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(ss::trim_white_space("\xE2\x80\x83"), "");
  EXPECT_EQ(ss::trim_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(ss::trim_white_space("0\xC0\xA0"), "0\xC0\xA0") << "an overlong blank is no blank";
}

}  // namespace
