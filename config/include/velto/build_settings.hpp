#pragma once
// The build settings, fixed when the program is built. Two variants of this
// object exist (the carepane build and the remote-desktop build); every module
// reads the constants through these names and the final link picks the variant.
#include <string_view>

namespace velto {

// Fixed https address of the panel page on the platform origin.
extern const std::string_view START_URL;
// Scheme and host of START_URL ("https://app.velto.ir").
extern const std::string_view PLATFORM_ORIGIN;
// The platform's domain; START_URL's host is one of its subdomains.
extern const std::string_view PLATFORM_DOMAIN;
// Host of the maker's other service that the access table grants.
extern const std::string_view SERVICE_HOST;

}  // namespace velto
