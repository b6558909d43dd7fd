/*
 * Checks that the script built into velto::BRIDGE_SCRIPT equals the configured file byte for byte
 * and carries the expected platform domain.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "velto/bridge_script.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BridgeScript, IsTheConfiguredScriptByteForByte) {
  const std::string configured = read_file(CONFIGURED_BRIDGE_SCRIPT);
  // A file that can't be opened also reads as an empty string, so stop here and print its path.
  ASSERT_FALSE(configured.empty()) << CONFIGURED_BRIDGE_SCRIPT;
  EXPECT_EQ(velto::BRIDGE_SCRIPT, configured);
}

TEST(BridgeScript, CarriesThePlatformDomain) {
  const std::string domain_line = std::string("const PLATFORM_DOMAIN = \"") + EXPECTED_PLATFORM_DOMAIN + "\";";
  EXPECT_NE(velto::BRIDGE_SCRIPT.find(domain_line), std::string_view::npos);
  EXPECT_EQ(velto::BRIDGE_SCRIPT.find("@VELTO_"), std::string_view::npos);
}

}  // namespace
