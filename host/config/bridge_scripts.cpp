/*
 * Reads the bridge scripts built into the program and splices the backend's transport expression
 * into the page bridge. A missing script or marker stops the process.
 */
#include "host/config/bridge_scripts.h"

#include <cstdio>
#include <cstdlib>

#include "host/config/page_bundle.h"
#include "plink_bridge_js.h"

namespace plink {
namespace {

constexpr std::string_view kTransportToken = "__PLINK_TRANSPORT__";

std::string script(std::string_view key) {
  std::optional<std::vector<std::uint8_t>> bytes = read_page(bridge_js::scripts, key);
  if (!bytes) {
    // Built in at build time; a missing script is a broken build.
    std::fprintf(stderr, "bridge script %.*s is missing\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  // The bytes become script text as they are, with no decoding.
  return {bytes->begin(), bytes->end()};
}

}  // namespace

std::string page_bridge_script(std::string_view transport_js) {
  std::string text = script("/bridge.js");
  // Only the first occurrence of the marker is replaced. Without a marker there is nothing to
  // splice into, so the process stops.
  const std::size_t at = text.find(kTransportToken);
  if (at == std::string::npos) std::abort();
  text.replace(at, kTransportToken.size(), transport_js);
  return text;
}

std::vector<std::string> bridge_scripts(std::string_view transport_js) {
  return {page_bridge_script(transport_js), script("/autostart.js"), script("/opener.js"), script("/updater.js")};
}

}  // namespace plink
