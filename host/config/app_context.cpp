#include "host/config/app_context.h"


#include "host/config/permissions.h"
#include "host/platform/app.h"
#include "host/platform/os.h"
#include "plink_build_config.h"

namespace plink {
namespace {

SemanticVersion parse_built_in_version(std::string_view text) {
  // The built-in version is a literal; a malformed one is a build fault.
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (std::uint64_t* part : parts) {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') *part = *part * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == start) fatal_stop("invalid built-in version");
    if (part != parts[2]) {
      if (i >= text.size() || text[i] != '.') fatal_stop("invalid built-in version");
      ++i;
    }
  }
  if (i != text.size()) fatal_stop("invalid built-in version");
  return v;
}

ShellConfig shell_config() {
  ShellConfig c;
  c.product_name = kProductName;
  c.version = kAppVersion;
  c.identifier = kIdentifier;
  c.frontend_folder = "../src";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.global_page_bridge = true;
  c.plugins = nlohmann::json::object();
  c.plugins["updater"] = updater_settings();
  return c;
}

ProductInfo product_info() {
  ProductInfo p;
  p.name = kProductName;
  p.version_text = kAppVersion;
  p.version = parse_built_in_version(kAppVersion);
  p.authors = "Tavrin";
  p.description = std::string("vimbalaPlink PC 客户端 - ") + build::kSiteDomain + " 桌面套壳应用";
  p.package_name = "tavrin-pc-client";
  return p;
}

}  // namespace

nlohmann::json updater_settings() {
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({build::kUpdateEndpoint})},
      {"pubkey", build::kUpdaterPubkey},
      {"windows", {{"installMode", "passive"}}},
  };
}

std::optional<IconImage> load_default_window_icon(Os& os) {
  int w = os.system_metric(SystemMetric::kIconWidth);
  int h = os.system_metric(SystemMetric::kIconHeight);
  return os.load_icon_resource(w > 0 ? w : 32, h > 0 ? h : 32);
}

AppContext build_context(Os& os, const PageBundle* pages) {
  AppContext context;
  context.config = shell_config();
  context.pages = pages;
  context.default_window_icon = load_default_window_icon(os);
  context.product = product_info();
  context.permissions = &built_in_permissions();
  return context;
}

AppContext generate_context(Os& os, const PageBundle* pages) { return build_context(os, pages); }

}  // namespace plink
