#pragma once

#include <string_view>

namespace velto {

// The shell's page script, with the platform domain filled in at build time.
// Static storage, constant-initialised: safe to read from any thread at any time.
extern const std::string_view BRIDGE_SCRIPT;

}  // namespace velto
