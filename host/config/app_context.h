// The application context: everything fixed at build time that the shell is handed before it starts.
// Built once on the context thread, read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/contracts/icon_image.h"
#include "host/lib/semver/semver.h"
#include "plink_version.h"

namespace plink {

struct Os;
struct PageBundle;
struct PermissionTable;

inline constexpr char kProductName[] = "vimbalaPlink";
inline constexpr char kIdentifier[] = "com.tavrin.pc";

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_folder;
  std::vector<std::string> bundle_icons;
  bool global_page_bridge = false;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::optional<std::string> csp;
  nlohmann::json plugins = nlohmann::json::object();  // "updater": UpdaterSettings
};

struct ProductInfo {
  std::string name;
  semver::Version version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ShellConfig config;
  const PageBundle* pages = nullptr;
  std::optional<IconImage> default_window_icon;
  ProductInfo product;
  const PermissionTable* permissions = nullptr;
  std::vector<std::string> bridge_scripts;
};

// {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}.
nlohmann::json updater_settings();

AppContext build_context(Os& os, const PageBundle* pages);
AppContext generate_context(Os& os, const PageBundle* pages);

// The executable's icon at the system icon size (a metric of 0 or less counts as 32); none on any failure.
std::optional<IconImage> load_default_window_icon(Os& os);

}  // namespace plink
