// The system proxy settings of the HTTP client: environment first, then the user's Internet Settings.
#include <string>

#include "host/contracts/os.h"
#include "host/services/http_client.h"

namespace plink::http {
namespace {

constexpr std::string_view kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Upper-case name first, then lower-case; an empty value counts as unset.
std::optional<std::string> env_var(const EnvLookup& env, std::string_view upper) {
  for (const auto& name : {std::string(upper), lower(upper)}) {
    if (auto v = env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

struct InternetSettings {
  std::optional<std::string> server;
  std::optional<std::string> override_list;
};

// The values apply only while ProxyEnable is a non-zero number.
InternetSettings read_internet_settings(Os& os) {
  InternetSettings out;
  auto key = os.open_registry_key(RegistryRoot::kCurrentUser, kInternetSettings, registry_access::kRead);
  if (!key) return out;
  bool enabled = false;
  if (auto v = os.query_registry_value(*key, "ProxyEnable"); v && !v->data.empty()) {
    for (auto b : v->data) enabled = enabled || b != 0;
  }
  if (enabled) {
    if (auto s = read_registry_string(os, *key, "ProxyServer"); s && !trim(*s).empty()) out.server = *s;
    if (auto s = read_registry_string(os, *key, "ProxyOverride"); s) out.override_list = *s;
  }
  os.close_registry_key(*key);
  return out;
}

// ProxyServer is one address for every scheme, or "scheme=address" entries separated by ";".
std::optional<std::string> server_for(const std::string& server, std::string_view scheme) {
  std::string_view text = trim(server);
  if (text.find('=') == std::string_view::npos) return std::string(text);
  while (!text.empty()) {
    auto semi = text.find(';');
    std::string_view entry = trim(text.substr(0, semi));
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && lower(trim(entry.substr(0, eq))) == scheme) {
      auto addr = trim(entry.substr(eq + 1));
      if (!addr.empty()) return std::string(addr);
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// ProxyOverride entries separated by ";", each trimmed, "*." removed; joined for libcurl's list.
std::string override_to_no_proxy(std::string_view list) {
  std::string out;
  while (true) {
    auto semi = list.find(';');
    std::string entry(trim(list.substr(0, semi)));
    for (auto at = entry.find("*."); at != std::string::npos; at = entry.find("*.")) entry.erase(at, 2);
    if (!entry.empty()) {
      if (!out.empty()) out += ',';
      out += entry;
    }
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

ProxySettings system_proxy_settings(Os& os, const EnvLookup& env) {
  ProxySettings out;
  // A CGI environment's HTTP_PROXY may come from a request header; never trust it there.
  if (env("REQUEST_METHOD")) return out;
  out.http = env_var(env, "HTTP_PROXY");
  out.https = env_var(env, "HTTPS_PROXY");
  auto no_proxy = env_var(env, "NO_PROXY");
  InternetSettings system;
  if (!out.http || !out.https || !no_proxy) system = read_internet_settings(os);
  if (system.server) {
    if (!out.http) out.http = server_for(*system.server, "http");
    if (!out.https) out.https = server_for(*system.server, "https");
  }
  if (auto all = env_var(env, "ALL_PROXY")) {
    if (!out.http) out.http = all;
    if (!out.https) out.https = all;
  }
  if (no_proxy) {
    out.no_proxy = *no_proxy;
  } else if (system.override_list) {
    out.no_proxy = override_to_no_proxy(*system.override_list);
  }
  return out;
}

}  // namespace plink::http
