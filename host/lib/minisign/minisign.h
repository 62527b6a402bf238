// Verifies an update payload against a minisign signature and the configured public key. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/lib/result.h"

namespace plink::minisign {

// `signature_base64` and `pubkey_base64` are Base64 texts of a signature file and of a public-key file.
// A "version:" field in the trusted comment must name `offered_version`.
plink::Status verify_update_signature(std::span<const std::uint8_t> payload, std::string_view signature_base64,
                                      std::string_view pubkey_base64, std::string_view offered_version);

}  // namespace plink::minisign
