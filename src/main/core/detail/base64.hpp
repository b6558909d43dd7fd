#pragma once
// The decoder's inner loops, named so that tests can hold each one against the
// plain byte-at-a-time rules on any machine, whatever the processor offers.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::detail {

enum class Base64Blocks {
  Scalar,  // four characters a step
  Avx2,    // 32 characters a step; only where the processor has AVX2
  Best,    // what this processor runs fastest
};

bool cpu_has_avx2();

// decode_base64 and decode_base64_into with the given block loop; every
// choice gives the same result.
std::expected<std::vector<uint8_t>, std::string> decode_base64_with(std::string_view text, Base64Blocks blocks);
std::expected<void, std::string> decode_base64_into(std::string_view text, Base64Blocks blocks,
                                                    std::vector<uint8_t>& out);

}  // namespace velto::detail
