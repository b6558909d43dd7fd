// The shared record reader against the record rules stated apart: the text
// read into a whole JSON document, then checked member by member (a field
// named twice, anything after the value, a NUL, a field of the wrong type, the
// array form's length, the validity rules). Then round trips: every record
// the reader hands out, and every record built from the input's pieces,
// written and read back gives the same record, in both forms.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shared_signin/shared_signin.hpp"

namespace {

using nlohmann::json;
using shared_signin::SharedRecord;

constexpr std::string_view kFields[] = {"v", "user_id", "refresh_token", "updated_at"};

bool valid_user_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!(c < 128 && std::isalnum(c)) && c != '_' && c != '-') return false;
  return true;
}

bool valid_token(const std::string& token) {
  if (token.size() < 16 || token.size() > 4096) return false;
  for (unsigned char c : token)
    if (!(c < 128 && std::isalnum(c)) &&
        std::string_view("+-./=_~").find(char(c)) == std::string_view::npos)
      return false;
  return true;
}

bool valid(const SharedRecord& r) {
  return r.v == 1 && valid_user_id(r.user_id) && valid_token(r.refresh_token);
}

// One field from its JSON value; false for a value of the wrong type or range.
bool take_field(size_t field, const json& value, SharedRecord& r) {
  switch (field) {
    case 0:
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 255) return false;
      r.v = static_cast<uint8_t>(value.get<uint64_t>());
      return true;
    case 1:
    case 2:
      if (!value.is_string()) return false;
      (field == 1 ? r.user_id : r.refresh_token) = value.get<std::string>();
      return true;
    default:
      if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        r.updated_at = int64_t(value.get<uint64_t>());
        return true;
      }
      if (!value.is_number_integer()) return false;
      r.updated_at = value.get<int64_t>();
      return true;
  }
}

std::optional<SharedRecord> reference_decode(std::string_view text) {
  // A NUL is never part of a JSON text; a byte order mark is not white space.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  bool duplicate = false;
  std::set<std::string> seen;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (std::string_view field : kFields)
        if (name == field && !seen.insert(name).second) duplicate = true;
    }
    return true;
  };
  const json doc = json::parse(text.begin(), text.end(), note_keys, false);
  if (doc.is_discarded() || duplicate) return std::nullopt;

  SharedRecord r;
  r.updated_at = 0;
  if (doc.is_object()) {
    for (size_t f = 0; f < 4; ++f) {
      const auto it = doc.find(std::string(kFields[f]));
      if (it == doc.end()) {
        if (f < 3) return std::nullopt;
        continue;
      }
      if (!take_field(f, *it, r)) return std::nullopt;
    }
  } else if (doc.is_array()) {
    if (doc.size() < 3 || doc.size() > 4) return std::nullopt;
    for (size_t f = 0; f < doc.size(); ++f)
      if (!take_field(f, doc[f], r)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!valid(r)) return std::nullopt;
  return r;
}

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, int(std::min<size_t>(text.size(), 400)),
               text.data());
  std::abort();
}

void check_round_trip(const SharedRecord& r) {
  const std::string text = shared_signin::encode_shared_record(r);
  if (text.empty() || text.front() != '{' || text.find_first_of(" \t\r\n") != std::string::npos)
    fail("written text is not one compact object", text);
  if (shared_signin::decode_shared_record(text) != r)
    fail("written record does not read back", text);
  const std::string array = json::array({r.v, r.user_id, r.refresh_token, r.updated_at}).dump();
  if (shared_signin::decode_shared_record(array) != r) fail("array form does not read back", array);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto got = shared_signin::decode_shared_record(text);
  const auto want = reference_decode(text);
  if (got.has_value() != want.has_value())
    fail(got ? "read a record the rules refuse" : "refused a record the rules accept", text);
  if (got && *got != *want) fail("read a record that differs from the rules", text);
  if (got) check_round_trip(*got);

  // Pieces split at line feeds: user id, refresh token, the rest as a time.
  const size_t a = text.find('\n');
  const size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
  if (b != std::string_view::npos) {
    const std::string user(text.substr(0, a)), token(text.substr(a + 1, b - a - 1));
    int64_t time = 0;
    std::memcpy(&time, text.data() + b + 1, std::min<size_t>(sizeof time, size - b - 1));
    const auto made = shared_signin::new_shared_record(user, token);
    const SharedRecord candidate{1, user, token, time};
    if (made.has_value() != valid(candidate)) fail("construction disagrees with the rules", text);
    if (made) {
      if (made->user_id != user || made->refresh_token != token || made->v != 1)
        fail("construction changed a field", text);
      check_round_trip(*made);
      check_round_trip(candidate);
    }
  }
  return 0;
}
