// The content view's user agent from the installed runtime's major version; registry reads through the os.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plink {

struct Os;

std::string read_webview2_version(Os& os);
std::optional<std::uint32_t> parse_major_version(std::string_view text);
std::string build_user_agent(Os& os);

}  // namespace plink
