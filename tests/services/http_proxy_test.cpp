/*
 * Checks how system_proxy_settings merges proxy environment variables with the current user's
 * Internet Settings registry values, with a FakeOs holding the registry and a lambda over each
 * case's map standing in for the environment. Each case states the expected http and https proxies
 * and the no-proxy list. The table shows upper-case names beating lower-case ones, per-scheme
 * variables beating the registry, the registry filling a scheme before ALL_PROXY, ProxyEnable 0
 * turning the registry off and REQUEST_METHOD turning everything off. Every case also demands that
 * no registry key is left open afterwards.
 */
#include <map>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/services/http_client.h"

namespace plink::http {
namespace {

// Registry path under the current-user root where the proxy values are planted; the registry cases
// expect proxies from it, so it has to be the key system_proxy_settings reads.
constexpr char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Encodes v as a four-byte DWORD payload, lowest byte first: 1 gives {1, 0, 0, 0} and 0x01020304
// gives {4, 3, 2, 1}.
RegistryValue dword(std::uint32_t v) {
  return RegistryValue{registry_type::kDword,
                       {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

TEST(SystemProxySettings, EnvironmentThenInternetSettings) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::uint32_t> enable;  // none: no Internet Settings key
    std::string server;
    std::string override_list;
    // Expected proxies per scheme; nullopt means no proxy for that scheme.
    std::optional<std::string> http, https;
    // Expected comma-joined list: the override case turns " *.corp.example ; localhost;;<local> "
    // into "corp.example,localhost,<local>", with entries trimmed, empty ones dropped and a
    // leading *. removed.
    std::string no_proxy;
  } cases[] = {
      {"nothing set", {}, std::nullopt, "", "", std::nullopt, std::nullopt, ""},
      {"upper-case wins over lower-case", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       std::nullopt, "", "", std::nullopt, "http://up:1", ""},
      {"lower-case alone", {{"http_proxy", "http://low:2"}}, std::nullopt, "", "", "http://low:2", std::nullopt, ""},
      {"ALL_PROXY fills both", {{"ALL_PROXY", "socks5://all:3"}, {"HTTP_PROXY", "http://h:1"}}, std::nullopt, "", "",
       "http://h:1", "socks5://all:3", ""},
      {"registry fills the unset scheme before ALL_PROXY",
       {{"HTTP_PROXY", "http://h:1"}, {"ALL_PROXY", "http://all:3"}}, 1u, "reg:8080", "", "http://h:1", "reg:8080",
       ""},
      {"registry ignored while ProxyEnable is 0", {}, 0u, "reg:8080", "localhost", std::nullopt, std::nullopt, ""},
      {"per-scheme ProxyServer", {}, 1u, "http=hp:80;https=sp:443", "", "hp:80", "sp:443", ""},
      {"ProxyOverride trimmed, *. removed", {}, 1u, "reg:8080", " *.corp.example ; localhost;;<local> ", "reg:8080",
       "reg:8080", "corp.example,localhost,<local>"},
      {"NO_PROXY wins over ProxyOverride", {{"NO_PROXY", "a.example"}}, 1u, "reg:8080", "b.example", "reg:8080",
       "reg:8080", "a.example"},
      {"REQUEST_METHOD turns everything off", {{"REQUEST_METHOD", "POST"}, {"HTTPS_PROXY", "http://up:1"}}, 1u,
       "reg:8080", "", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    // The three values are written only when the case has an enable value, so a nullopt case has
    // no Internet Settings key at all, while 0u keeps the key but switches it off.
    if (c.enable) {
      os.put_registry_value(RegistryRoot::kCurrentUser, kSettings, "ProxyEnable", dword(*c.enable));
      os.put_registry_string(RegistryRoot::kCurrentUser, kSettings, "ProxyServer", c.server);
      os.put_registry_string(RegistryRoot::kCurrentUser, kSettings, "ProxyOverride", c.override_list);
    }
    // Gives the case's variables as the environment; a name missing from the map reads as unset.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto settings = system_proxy_settings(os, env);
    EXPECT_EQ(settings.http, c.http);
    EXPECT_EQ(settings.https, c.https);
    EXPECT_EQ(settings.no_proxy, c.no_proxy);
    // Keys opened while reading must all be closed by the time system_proxy_settings returns, on
    // every path, including the disabled and REQUEST_METHOD cases.
    EXPECT_EQ(os.open_registry_keys(), 0u);
  }
}

}  // namespace
}  // namespace plink::http
