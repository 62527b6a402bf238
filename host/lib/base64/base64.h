// Standard Base64 (RFC 4648 alphabet, "=" padding required) with the decoder's display texts. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/result.h"

namespace plink::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Exactly the canonical form: no whitespace, padding to a multiple of four, zero trailing bits.
plink::Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace plink::base64
