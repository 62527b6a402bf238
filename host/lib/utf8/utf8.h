// UTF-8 clean-up for text that comes from outside (HTTP headers, library and system messages).
#pragma once

#include <string>
#include <string_view>

namespace plink::utf8 {

// The text with each maximal ill-formed subsequence replaced by U+FFFD, as the Unicode standard recommends
// and as a conversion to a scalar-value string does; valid input comes back unchanged.
std::string to_valid(std::string_view text);

}  // namespace plink::utf8
