// Argument readers: each failure names the key and the command and says what
// was wrong, so a page developer can tell a typo from a type mistake.
#include "framework/framework.hpp"
#include "json_bound/json_bound.hpp"

namespace fw::args {
namespace {

std::string failure(const Invoke& call, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(detail);
}

// Only scalars are written out: a page's deeply nested value must not cost a
// deep recursion just to word an error.
std::string describe(const Json& v) {
  const std::string text = v.is_primitive() ? v.dump(-1, ' ', false, Json::error_handler_t::replace) : "";
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + text + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + text + "`";
    case Json::value_t::number_float: return "floating point `" + text + "`";
    case Json::value_t::string:
      return text.size() <= 66 ? "string " + text : "string of " + std::to_string(v.get_ref<const std::string&>().size()) + " bytes";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Why a body did not come as named arguments: nesting past the limit is the
// one refusal of an otherwise well-formed JSON body worth naming.
std::string byte_body_reason(const std::vector<uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!json_bound::has_nul(text) && json_bound::nesting_depth(text) > json_bound::kMaxDepth)
    return "the call's JSON body is too deeply nested (more than " + std::to_string(json_bound::kMaxDepth) +
           " levels of arrays and objects)";
  return "the call carried a raw byte body";
}

// The value under key, null when the key is absent; an error for a byte body.
Result<const Json*> lookup(const Invoke& call, std::string_view key) {
  static const Json kNull;
  const Json* body = std::get_if<Json>(&call.body);
  if (!body)
    return std::unexpected(failure(call, key, "command " + call.command + " expected a value for key " + std::string(key) +
                                                  " but " + byte_body_reason(std::get<std::vector<uint8_t>>(call.body))));
  if (!body->is_object()) return &kNull;
  auto it = body->find(key);
  return it == body->end() ? &kNull : &*it;
}

}  // namespace

Result<std::string> string(const Invoke& call, std::string_view key) {
  auto text = string_ref(call, key);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

Result<std::string_view> string_ref(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  const Json& value = **v;
  if (value.is_null())
    return std::unexpected(
        failure(call, key, "command " + call.command + " missing required key " + std::string(key)));
  if (!value.is_string()) return std::unexpected(failure(call, key, wrong_type(value, "a string")));
  return std::string_view(value.get_ref<const std::string&>());
}

Result<std::optional<std::string>> opt_string(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  const Json& value = **v;
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(failure(call, key, wrong_type(value, "a string")));
  return value.get<std::string>();
}

namespace {

Result<std::string> without_nul(const Invoke& call, std::string_view key, std::string text) {
  if (text.find('\0') != std::string::npos)
    return std::unexpected(failure(call, key, "the text holds a NUL character, which cannot be passed on"));
  return text;
}

}  // namespace

Result<std::string> c_string(const Invoke& call, std::string_view key) {
  auto text = string(call, key);
  if (!text) return text;
  return without_nul(call, key, std::move(*text));
}

Result<std::optional<std::string>> opt_c_string(const Invoke& call, std::string_view key) {
  auto text = opt_string(call, key);
  if (!text || !*text) return text;
  auto checked = without_nul(call, key, std::move(**text));
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::string>(std::move(*checked));
}

Result<std::optional<uint64_t>> opt_u64(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  const Json& value = **v;
  if (value.is_null()) return std::optional<uint64_t>{};
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return uint64_t(value.get<int64_t>());
  if (value.is_number_integer())
    return std::unexpected(failure(call, key, "invalid value: " + describe(value) + ", expected u64"));
  return std::unexpected(failure(call, key, wrong_type(value, "u64")));
}

Result<std::optional<double>> opt_number(const Invoke& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  const Json& value = **v;
  if (value.is_null()) return std::optional<double>{};
  if (!value.is_number()) return std::unexpected(failure(call, key, wrong_type(value, "a number")));
  return value.get<double>();
}

Result<Window> window(const Invoke& call) {
  if (call.window) return *call.window;
  return std::unexpected(failure(call, "window", "the calling web view is not one of the application's windows"));
}

}  // namespace fw::args
