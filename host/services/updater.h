// The updater facility: an updater built from UpdaterSettings, and the check against the update server.
// Any thread; check_for_update blocks its caller until the server has answered.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"
#include "host/lib/rfc3339/rfc3339.h"
#include "host/lib/semver/semver.h"
#include "host/services/http_client.h"
#include "host/services/update_manifest.h"

namespace plink {

struct App;

enum class InstallMode { kBasicUi, kQuiet, kPassive };

// A build as the update server names it: operating system, processor and the package kind recorded in it.
struct UpdateTarget {
  std::string_view os;
  std::string_view arch;
  std::string_view bundle_type;  // "nsis", "msi", "appimage", "deb", "rpm" or "app"; anything else: none
};

// The Windows program is packaged with NSIS; the Linux build is not packaged, and asks for its own
// platform's entries so that it is never offered a Windows installer.
#ifdef _WIN32
inline constexpr UpdateTarget kBuildTarget{"windows", "x86_64", "nsis"};
#else
inline constexpr UpdateTarget kBuildTarget{"linux", "x86_64", ""};
#endif

// The word for {{bundle_type}}: the recorded package kind, or "unknown".
std::string_view bundle_type_word(const UpdateTarget& target);
// The manifest's platform keys tried in order: "{os}-{arch}-{kind}" when the kind is known, then "{os}-{arch}".
std::vector<std::string> platform_keys(const UpdateTarget& target);

// Roots the update server's certificate is verified against; none: the operating system's trust store.
struct UpdateTrust {
  std::optional<std::string> root_pem;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::kPassive;
  std::string product_name;
  std::string current_version_text;
  semver::Version current_version;
  std::filesystem::path executable;
  std::filesystem::path extract_path;  // the executable's folder
  std::vector<std::string> args;       // this process's arguments, the program excluded
  std::vector<http::Header> headers;   // extra request headers: none configured
  std::vector<std::string> installer_args;  // extra installer arguments: none configured
  http::ProxySettings proxy;
  UpdateTarget target = kBuildTarget;
};

struct AvailableUpdate {
  std::string version;  // normalised: leading "v" removed
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> date;
  std::string download_url;
  std::string signature;
  Updater updater;  // the settings the download and the installer start use
};

// The facility's start-up rule: every configured endpoint uses https.
Status check_endpoint_security(const nlohmann::json& settings);

// From the application's UpdaterSettings, package version and process.
Result<Updater> build_updater(App& app);

// The request URL for one endpoint, placeholders filled (the version percent-encoded).
std::string endpoint_url(std::string_view endpoint, std::string_view current_version,
                         const UpdateTarget& target = kBuildTarget);

// The updater facility's own User-Agent.
std::string updater_user_agent();

// An offered update, none (not newer, or the server answered 204), or the failure's display text.
// A client for the update server: the updater's extra headers, Accept unless they carry one, its User-Agent.
Result<http::Client, http::Failure> update_server_client(const Updater& updater, std::string_view accept,
                                                         std::chrono::seconds time_limit, const UpdateTrust& trust);

Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const UpdateTrust& trust = {});

// The version rule and the choice of the entry, for a manifest already read.
Result<std::optional<AvailableUpdate>> offered_update(const Updater& updater, const UpdateManifest& manifest);

}  // namespace plink
