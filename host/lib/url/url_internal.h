// Pieces of the URL parser shared between its files; not part of the library's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/lib/result.h"

namespace plink::url::detail {

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent };

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `input` (UTF-8) to `out`, escaping every byte of `set` as %XX.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
std::string percent_decode(std::string_view input);

// Domain to ASCII followed by the forbidden-code-point test, with the failure's display text.
plink::Result<std::string> domain_to_ascii_checked(std::string_view domain, bool be_strict);

// The host parser: the serialised host, or the failure's display text.
plink::Result<std::string> parse_host(std::string_view input, bool is_opaque);

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace plink::url::detail
