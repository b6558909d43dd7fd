// The command-body parser against the general JSON parser with the body rules
// (a NUL is never JSON; nesting past 512 levels is refused), then every
// argument reader on the result, each against the reader rules: what a
// string, an optional string, an optional unsigned 64-bit whole number and an
// optional number accept, and that every refusal names the key and the command.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/framework.hpp"
#include "json_body.hpp"
#include "resolver.hpp"
#include "oracle.hpp"

namespace {

using fuzz_oracle::depth_of;
using fuzz_oracle::kMaxDepth;

using fw::Json;

constexpr std::string_view kCommand = "velto_fuzz_command";

Json reference_parse(std::string_view text) {
  const Json discarded(Json::value_t::discarded);
  if (text.find('\0') != std::string_view::npos) return discarded;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || depth_of(value) > kMaxDepth) return discarded;
  return value;
}

[[noreturn]] void fail(const char* what, std::string_view key, std::string_view detail) {
  std::fprintf(stderr, "%s (key \"%.*s\"): %.*s\n", what, int(key.size()), key.data(),
               int(detail.size()), detail.data());
  std::abort();
}

fw::Invoke call_with(std::variant<Json, std::vector<uint8_t>> body) {
  const std::string command(kCommand);
  return fw::Invoke{command,
                    std::move(body),
                    std::nullopt,
                    {},
                    fw::Resolver(std::make_shared<fw::Resolver::Impl>(command, nullptr)),
                    nullptr,
                    nullptr};
}

// A refusal must say which key of which command was wrong.
template <class T>
void expect_refusal(const fw::Result<T>& got, std::string_view key, const char* reader) {
  if (got) fail("reader accepted what its rules refuse", key, reader);
  const std::string& error = got.error();
  if (error.find("`" + std::string(key) + "`") == std::string::npos ||
      error.find("`" + std::string(kCommand) + "`") == std::string::npos)
    fail("refusal does not name the key and the command", key, error);
}

// The value under key, or nothing when the key is absent or the body is no object.
const Json* value_under(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

void check_readers(const fw::Invoke& call, const Json* body, std::string_view key) {
  const Json* v = body ? value_under(*body, key) : nullptr;
  const bool given = v && !v->is_null();

  auto text = fw::args::string(call, key);
  if (body && given && v->is_string()) {
    if (!text || *text != v->get_ref<const std::string&>())
      fail("string reader changed the text", key, "string");
  } else {
    expect_refusal(text, key, "string");
  }

  auto opt_text = fw::args::opt_string(call, key);
  if (body && (!given || v->is_string())) {
    if (!opt_text || opt_text->has_value() != given ||
        (given && **opt_text != v->get_ref<const std::string&>()))
      fail("optional string reader disagrees", key, "opt_string");
  } else {
    expect_refusal(opt_text, key, "opt_string");
  }

  auto whole = fw::args::opt_u64(call, key);
  const bool u64_ok =
      given && (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0));
  if (body && (!given || u64_ok)) {
    if (!whole || whole->has_value() != given || (given && **whole != v->get<uint64_t>()))
      fail("u64 reader disagrees", key, "opt_u64");
  } else {
    expect_refusal(whole, key, "opt_u64");
  }

  auto number = fw::args::opt_number(call, key);
  if (body && (!given || v->is_number())) {
    if (!number || number->has_value() != given) fail("number reader disagrees", key, "opt_number");
    if (given && **number != v->get<double>())
      fail("number reader changed the value", key, "opt_number");
  } else {
    expect_refusal(number, key, "opt_number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Json got = fw::detail::parse_json_body(text);
  const Json want = reference_parse(text);
  if (got.is_discarded() != want.is_discarded())
    fail(got.is_discarded() ? "refused a body the general parser reads"
                            : "read a body the rules refuse",
         "", text);
  if (!got.is_discarded() && got != want) fail("fast and general parsers disagree", "", text);

  // The call as the bridge builds it: named arguments, or the raw bytes.
  std::variant<Json, std::vector<uint8_t>> body;
  if (got.is_discarded())
    body = std::vector<uint8_t>(data, data + size);
  else
    body = got;
  const fw::Invoke call = call_with(std::move(body));
  const Json* named = std::get_if<Json>(&call.body);

  std::vector<std::string> keys = {"text", "url", "total", "width", ""};
  if (named && named->is_object() && !named->empty()) keys.push_back(named->begin().key());
  for (const auto& key : keys) check_readers(call, named, key);
  if (fw::args::window(call)) fail("window reader found a window that is not there", "window", "");
  return 0;
}
