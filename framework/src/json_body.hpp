#pragma once
// Parsing of call bodies. Pages pass large texts (Base64 chunks of several
// MiB) as JSON strings; the general parser costs about 10 ns a character
// there, which would make the bridge several times slower than the engine's
// own transfer. A small fast path handles the common shape (ASCII text,
// simple escapes) and hands everything else to the general parser, so the
// result is always exactly the general parser's.
#include <string_view>

#include "framework/framework.hpp"
#include "json_bound/json_bound.hpp"

namespace fw::detail {

// Bodies nested deeper than this are not taken as JSON: the limit of every
// parse of outside JSON.
constexpr size_t kMaxBodyNesting = json_bound::kMaxDepth;

// The JSON value of text, or a discarded value when text is not JSON, holds a
// NUL byte or is nested deeper than kMaxBodyNesting.
Json parse_json_body(std::string_view text);

// The same value, for a body the caller gives up: the first long string
// member of a top-level object (one without escapes) may take text's own
// buffer, so that a chunk of megabytes is not copied into a second one. text
// is then left empty; when the result is discarded, text is unchanged.
Json parse_json_body_taking(std::string& text);

}  // namespace fw::detail
