#pragma once
// Shell-core helpers that the sign-in and download modules call back into.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

namespace velto {

// True when the window's web view shows an https page on START_URL's host and
// the window's label is exactly "main". Any thread.
bool is_own_app_page(const fw::Window& window);

// Standard Base64 (tab, LF, CR and space skipped; the first "=" ends the input;
// leftover bits dropped); any other byte fails with "bad base64".
std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);
// The same bytes into out, replacing what it held (empty on failure). out keeps
// its room for the next call: a download decodes chunk after chunk of
// megabytes, and fresh memory for each costs more than the decoding.
std::expected<void, std::string> decode_base64_into(std::string_view text, std::vector<uint8_t>& out);

// A bare, cleaned installer file name with an accepted ending, or
// "bad installer name" / "unsupported installer kind".
std::expected<std::string, std::string> check_installer_name(std::string_view proposed);

}  // namespace velto
