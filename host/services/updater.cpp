/*
 * Builds the updater's settings from the app configuration and looks for an offered update on the
 * configured endpoints. build_updater gathers the "updater" plugin settings, the product version,
 * the executable path, the command-line arguments and the system proxy into an Updater.
 * check_for_update then tries each endpoint in order: it fills the URL's placeholders through
 * endpoint_url, fetches the manifest under a size cap, parses it with parse_json_tree and
 * read_update_manifest, and passes the first valid manifest to offered_update. offered_update
 * compares versions and picks the platform's URL and signature. check_endpoint_security separately
 * rejects any endpoint that is not https.
 */
#include "host/services/updater.h"

#include <chrono>
#include <cstdio>

#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/lib/url/url.h"

namespace plink {
namespace {

// The configuration sets no limit; this only keeps a stalled server from holding a task for ever.
constexpr std::chrono::seconds kManifestTimeLimit{120};
// A manifest is a few hundred bytes; whatever answers in the server's place gets no more memory than this.
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// Escapes control bytes, bytes 0x7F and above, and '+', and leaves every other byte as it is:
// "1.0.0+build" becomes "1.0.0%2Bbuild".
std::string percent_encode_version(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      char hex[4];
      // Four bytes are enough for '%', two hex digits and the terminating NUL.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A missing or non-object "windows" entry, a missing or non-string installMode, or any other word
// all give kPassive.
InstallMode install_mode_of(const nlohmann::json& settings) {
  const auto windows = settings.find("windows");
  if (windows == settings.end() || !windows->is_object()) return InstallMode::kPassive;
  const auto mode = windows->find("installMode");
  if (mode == windows->end() || !mode->is_string()) return InstallMode::kPassive;
  if (*mode == "basicUi") return InstallMode::kBasicUi;
  if (*mode == "quiet") return InstallMode::kQuiet;
  return InstallMode::kPassive;
}

// An absent or non-array "endpoints" gives an empty list, and non-string items are skipped.
std::vector<std::string> endpoints_of(const nlohmann::json& settings) {
  std::vector<std::string> out;
  const auto list = settings.find("endpoints");
  if (list == settings.end() || !list->is_array()) return out;
  for (const auto& e : *list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// The static empty object lets the returned reference outlive the call when there is no context or
// no "updater" plugin entry.
const nlohmann::json& settings_of(const App& app) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  if (!app.context) return kEmpty;
  const auto& plugins = app.context->config.plugins;
  const auto it = plugins.find("updater");
  return it == plugins.end() ? kEmpty : *it;
}

// Names are compared ASCII case-insensitively, so "accept" matches "Accept".
bool has_header(const std::vector<http::Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(h.name[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
        same = false;
      }
    }
    if (same) return true;
  }
  return false;
}

// Keys a and b give ["a", "b"], with no escaping inside the quotes.
std::string platform_list_text(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

bool known_bundle_type(std::string_view kind) {
  for (std::string_view word : {"appimage", "deb", "rpm", "app", "msi", "nsis"}) {
    if (kind == word) return true;
  }
  return false;
}

}  // namespace

std::string_view bundle_type_word(const UpdateTarget& target) {
  return known_bundle_type(target.bundle_type) ? target.bundle_type : "unknown";
}

// Keys are returned in lookup order. For os "linux", arch "x86_64" and bundle type "deb", that is
// "linux-x86_64-deb" then "linux-x86_64"; an unlisted bundle type gives only the plain key.
std::vector<std::string> platform_keys(const UpdateTarget& target) {
  const std::string plain = std::string(target.os) + "-" + std::string(target.arch);
  if (!known_bundle_type(target.bundle_type)) return {plain};
  return {plain + "-" + std::string(target.bundle_type), plain};
}

// Each configured endpoint must parse and use https; the first one that does not is reported.
Status check_endpoint_security(const nlohmann::json& settings) {
  for (const std::string& endpoint : endpoints_of(settings)) {
    auto parsed = url::parse_url(endpoint);
    if (!parsed) return Error{"Invalid updater endpoint `" + endpoint + "`: " + parsed.error()};
    if (parsed->scheme != "https") {
      return Error{"Invalid updater endpoint `" + endpoint +
                   "`: The configured updater endpoint must use a secure protocol like `https`."};
    }
  }
  return {};
}

Result<Updater> build_updater(App& app) {
  const nlohmann::json& settings = settings_of(app);
  Updater u;
  u.endpoints = endpoints_of(settings);
  // Each later step can also fail: an unparsable current version, no executable path, or an
  // executable with an empty parent folder.
  if (u.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) u.pubkey = key->get<std::string>();
  u.install_mode = install_mode_of(settings);
  // Without an app context, the built-in product name and version are used.
  u.product_name = app.context ? app.context->product.name : kProductName;
  u.current_version_text = app.context ? app.context->product.version_text : kAppVersion;
  auto current = semver::parse(u.current_version_text);
  if (!current) return current.failure();
  u.current_version = std::move(*current);
  auto exe = app.os.executable_path();
  if (!exe) return exe.failure();
  u.executable = std::move(*exe);
  u.extract_path = u.executable.parent_path();
  if (u.extract_path.empty()) return Error{"Failed to determine updater package extract path."};
  auto line = app.os.command_line();
  // Drops the first command-line element and keeps the rest as the arguments.
  if (!line.empty()) u.args.assign(line.begin() + 1, line.end());
  u.proxy = http::system_proxy_settings(app.os);
  return u;
}

std::string endpoint_url(std::string_view endpoint, std::string_view current_version, const UpdateTarget& target) {
  const std::string version = percent_encode_version(current_version);
  const std::string_view kind = bundle_type_word(target);
  std::string url(endpoint);
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"%7B%7Bcurrent_version%7D%7D", version}, {"%7B%7Btarget%7D%7D", target.os},
      {"%7B%7Barch%7D%7D", target.arch},        {"%7B%7Bbundle_type%7D%7D", kind},
      {"{{current_version}}", version},         {"{{target}}", target.os},
      {"{{arch}}", target.arch},                {"{{bundle_type}}", kind},
  };
  for (const auto& [from, to] : fills) replace_all(url, from, to);
  return url;
}

std::string updater_user_agent() { return std::string("vimbalaPlink-updater/") + kAppVersion; }

Result<std::optional<AvailableUpdate>> offered_update(const Updater& updater, const UpdateManifest& manifest) {
  // Only a strictly newer manifest version offers an update; an equal or older one gives an empty
  // result.
  if (semver::compare(manifest.version, updater.current_version) <= 0) return std::optional<AvailableUpdate>();
  AvailableUpdate update;
  update.version = semver::to_string(manifest.version);
  update.notes = manifest.notes;
  update.date = manifest.pub_date;
  // The first platform key found wins, so the bundle-specific entry is preferred over the plain
  // os-arch one.
  if (manifest.platforms) {
    const ManifestPlatformEntry* chosen = nullptr;
    const std::vector<std::string> keys = platform_keys(updater.target);
    for (const std::string& key : keys) {
      auto it = manifest.platforms->find(key);
      if (it != manifest.platforms->end()) {
        chosen = &it->second;
        break;
      }
    }
    if (!chosen) {
      return Error{"None of the fallback platforms `" + platform_list_text(keys) +
                   "` were found in the response `platforms` object"};
    }
    update.download_url = chosen->url;
    update.signature = chosen->signature;
  } else {
    // read_update_manifest rejects any manifest that has neither platforms nor both url and
    // signature.
    update.download_url = *manifest.url;
    update.signature = *manifest.signature;
  }
  update.updater = updater;
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<http::Client, http::Failure> update_server_client(const Updater& updater, std::string_view accept,
                                                         std::chrono::seconds time_limit, const UpdateTrust& trust) {
  http::ClientOptions options;
  options.default_headers = updater.headers;
  // Headers from the updater are kept, Accept is added only if none is present, and User-Agent is
  // always appended.
  if (!has_header(options.default_headers, "Accept")) options.default_headers.push_back({"Accept", std::string(accept)});
  options.default_headers.push_back({"User-Agent", updater_user_agent()});
  options.total_timeout = time_limit;
  options.root_pem = trust.root_pem;
  options.proxy = updater.proxy;
  return http::build_client(std::move(options));
}

Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const UpdateTrust& trust) {
  auto client = update_server_client(updater, "application/json", kManifestTimeLimit, trust);
  if (!client) return Error{client.failure().text()};

  // Holds the latest failure text from an endpoint, which is reported if no endpoint yields a
  // manifest.
  std::optional<std::string> remembered;
  std::optional<UpdateManifest> manifest;
  for (const std::string& endpoint : updater.endpoints) {
    auto url = url::parse_url(endpoint_url(endpoint, updater.current_version_text, updater.target));
    if (!url) return url.failure();
    std::string body;
    bool too_large = false;
    auto head = http::send_get(
        *client, url->href(),
        [&body, &too_large](std::string_view piece) {
          // Comparing against the room that is left cannot overflow; the body never grows past
          // kMaxManifestBytes, and returning false stops the read.
          if (piece.size() > kMaxManifestBytes - body.size()) {
            too_large = true;
            return false;
          }
          body.append(piece);
          return true;
        },
        [](const http::ResponseHead& h) { return h.status >= 200 && h.status <= 299 && h.status != 204; });
    // An oversized manifest ends the whole check instead of moving on to the next endpoint.
    if (too_large) return Error{"the update manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes"};
    if (!head) {
      // A failure after the head came in is a failed body read: that ends the check.
      if (head.failure().kind == http::FailureKind::kBody) return Error{head.failure().text()};
      remembered = head.failure().text();
      continue;
    }
    // A status outside 2xx moves on to the next endpoint without replacing the remembered failure
    // text.
    if (head->status < 200 || head->status > 299) continue;
    // A 204 answer means no update and ends the check at once.
    if (head->status == 204) return std::optional<AvailableUpdate>();
    auto tree = parse_json_tree(body);
    if (!tree) {
      if (tree.failure() == JsonTreeFailure::kTooDeep) {
        return Error{"the update manifest nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
      }
      // A body that is not JSON ends the whole check with the decode failure text, whereas a
      // wrongly shaped manifest moves on to the next endpoint.
      return Error{std::string(http::kind_text(http::FailureKind::kDecode))};
    }
    auto read = read_update_manifest(*tree);
    if (!read) {
      remembered = read.error();
      continue;
    }
    // A valid manifest clears earlier failures and stops the search.
    remembered.reset();
    manifest = std::move(*read);
    break;
  }
  // The default text is used when no failure was remembered, for example when every endpoint
  // answered outside 2xx.
  if (!manifest) return Error{remembered.value_or("Could not fetch a valid release JSON from the remote")};
  return offered_update(updater, *manifest);
}

}  // namespace plink
