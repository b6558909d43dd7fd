#pragma once
// One JSON POST to the platform, as the exchanges send it.
#include <optional>
#include <string_view>

#include "shared_signin/shared_signin.hpp"

namespace shared_signin::detail {

// POSTs body to PLATFORM_ORIGIN + path. A request that cannot be built or sent
// comes back as a Reply without headers.
Reply post_json(const SigninClient& client, std::string_view path, const nlohmann::json& body,
                std::optional<std::string_view> bearer = std::nullopt);

// True when text may stand in a header field value: no control byte but tab.
bool is_header_value(std::string_view text);

}  // namespace shared_signin::detail
