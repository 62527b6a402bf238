#include "host/shell/user_agent.h"

#include "host/platform/os.h"

namespace plink {

// Placeholder until the registry probe lands: no runtime, fixed major.
std::string read_webview2_version(Os&) { return "未检测到 WebView2 运行时"; }

std::optional<std::uint32_t> parse_major_version(std::string_view) { return std::nullopt; }

std::string build_user_agent(Os&) {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36 Edg/120.0.0.0 VimbPC/1.0.0";
}

}  // namespace plink
