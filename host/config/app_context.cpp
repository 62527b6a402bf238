/*
 * Assembles the AppContext from fixed build values: the shell configuration with the updater
 * settings under plugins, the product information with its parsed version, the default window icon
 * from the Os, the bridge scripts over the window-event transport, and the built-in permission
 * table. generate_context is the same call as build_context.
 */
#include "host/config/app_context.h"


#include "host/config/bridge_scripts.h"
#include "host/config/permissions.h"
#include "host/platform/app.h"
#include "host/platform/os.h"
#include "plink_build_config.h"

namespace plink {
namespace {

semver::Version parse_built_in_version(std::string_view text) {
  auto version = semver::parse(text);
  // The built-in version is a literal; a malformed one cannot occur and ends the process.
  if (!version) fatal_stop("invalid built-in version: " + version.error());
  return *version;
}

ShellConfig shell_config() {
  ShellConfig c;
  c.product_name = kProductName;
  c.version = kAppVersion;
  c.identifier = kIdentifier;
  // A relative path, kept exactly as given.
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
  // version_text keeps the literal as written, while version holds its parsed form.
  p.version = parse_built_in_version(kAppVersion);
  p.authors = "Tavrin";
  // The description joins fixed text with the site domain from the build configuration.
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
  context.bridge_scripts = bridge_scripts(kWindowEventTransport);
  // Stores the address of the table, not a copy, so the context does not own it.
  context.permissions = &built_in_permissions();
  return context;
}

AppContext generate_context(Os& os, const PageBundle* pages) { return build_context(os, pages); }

}  // namespace plink
