// The shared record and its JSON text. Other programs read and write the same
// text, so the reader is strict where they are: duplicate fields and trailing
// text make a record unreadable.
#include <array>
#include <chrono>
#include <limits>

#include "shared_signin/shared_signin.hpp"

namespace shared_signin {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && is_valid_token(token);
}

// The four fields in their order; their index in the array form.
// kTooMany: a fifth array element, which no handler accepts.
enum Field : int { kVersion = 0, kUserId = 1, kRefreshToken = 2, kUpdatedAt = 3, kNone = -1, kTooMany = 4 };

Field field_named(std::string_view name) {
  if (name == "v") return kVersion;
  if (name == "user_id") return kUserId;
  if (name == "refresh_token") return kRefreshToken;
  if (name == "updated_at") return kUpdatedAt;
  return kNone;
}

// Reads either form in one pass. Values nested deeper than the top container
// belong to skipped members; any value for a field of the wrong type aborts.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  SharedRecord record;
  std::array<bool, 4> seen{};
  bool is_array = false;
  size_t elements = 0;

  bool null() override { return scalar_wrong_type(); }
  bool boolean(bool) override { return scalar_wrong_type(); }
  bool number_integer(number_integer_t value) override {
    const Field f = begin_value();
    if (f == kNone) return depth_ > 0;
    if (f == kUpdatedAt) return record.updated_at = value, true;
    return false;  // negative: never a version
  }
  bool number_unsigned(number_unsigned_t value) override {
    const Field f = begin_value();
    if (f == kNone) return depth_ > 0;
    if (f == kVersion && value <= 255) return record.v = static_cast<uint8_t>(value), true;
    if (f == kUpdatedAt && value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return record.updated_at = static_cast<int64_t>(value), true;
    return false;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar_wrong_type(); }
  bool string(string_t& value) override {
    const Field f = begin_value();
    if (f == kNone) return depth_ > 0;
    if (f == kUserId) return record.user_id = std::move(value), true;
    if (f == kRefreshToken) return record.refresh_token = std::move(value), true;
    return false;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return start_container(false); }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return start_container(true); }
  bool end_array() override { return --depth_, true; }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_ = field_named(name);
    if (pending_ == kNone) return true;
    if (seen[pending_]) return false;  // a field named twice
    seen[pending_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  Field pending_ = kNone;

  // The field that a value at the top container's level fills, or kNone for a
  // value inside a skipped member. Fails the array form past four elements.
  Field begin_value() {
    if (depth_ != 1) return kNone;
    if (!is_array) {
      const Field f = pending_;
      pending_ = kNone;
      return f;
    }
    const size_t index = elements++;
    if (index >= 4) return kTooMany;
    seen[index] = true;
    return static_cast<Field>(index);
  }

  bool scalar_wrong_type() {
    if (depth_ == 0) return false;  // a bare scalar is no record
    const Field f = begin_value();
    return f == kNone;
  }

  bool start_container(bool array) {
    if (depth_ == 0) {
      is_array = array;
      ++depth_;
      return true;
    }
    const Field f = begin_value();
    ++depth_;
    return f == kNone;  // a container is never a field's value
  }
};

}  // namespace

bool is_valid_token(std::string_view text) {
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string encode_shared_record(const SharedRecord& record) {
  try {
    std::string out;
    out.reserve(128);
    out += "{\"v\":";
    out += std::to_string(record.v);
    out += ",\"user_id\":";
    out += nlohmann::json(record.user_id).dump();
    out += ",\"refresh_token\":";
    out += nlohmann::json(record.refresh_token).dump();
    out += ",\"updated_at\":";
    out += std::to_string(record.updated_at);
    out += '}';
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<SharedRecord> decode_shared_record(std::string_view text) {
  // The JSON reader would pass over a leading byte order mark; the other
  // programs' readers do not, so neither does this one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The JSON reader takes a NUL for the end of its input and would accept the
  // record before it; a NUL anywhere is trailing text or a bare control byte.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  if (reader.is_array && (reader.elements < 3 || reader.elements > 4)) return std::nullopt;
  if (!reader.seen[kVersion] || !reader.seen[kUserId] || !reader.seen[kRefreshToken]) return std::nullopt;
  const SharedRecord& r = reader.record;
  if (r.v != 1 || !is_valid_user_id(r.user_id) || !is_valid_refresh_token(r.refresh_token)) return std::nullopt;
  return r;
}

}  // namespace shared_signin
