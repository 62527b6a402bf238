// The check_site command: one GET of the site root over a fresh HTTP client, recorded in Metrics.
// Runs on a worker thread of the asynchronous runtime; blocks that worker for at most 8 s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"

namespace plink {

struct App;
struct Metrics;

struct SiteCheckResult {
  bool ok = false;
  std::optional<std::uint16_t> status;  // none: no response arrived
  std::uint64_t http_elapsed_ms = 0;
  std::optional<std::string> error;
};

// {"ok", "status", "http_elapsed_ms", "error"} in that order; dump() gives the compact text.
nlohmann::ordered_json site_check_json(const SiteCheckResult& result);

// Where a probe goes and whom it trusts.
struct SiteProbeTarget {
  std::string site_root;                     // "https://" + site domain + "/"
  std::string root_pem;                      // the trusted roots
  std::vector<std::string> connect_to;       // libcurl CONNECT_TO entries; empty in the program
  std::optional<std::string> user_agent_for_testing;  // none: build_user_agent
};

// The site root of the build configuration and the built-in root set.
SiteProbeTarget built_in_probe_target();

// Fails only when the client cannot be built: "网络客户端初始化失败: {}".
Result<SiteCheckResult> probe_site(App& app, Metrics& state, const SiteProbeTarget& target);

// The command: the probe of the built-in target, answered as JSON.
Result<nlohmann::ordered_json> check_site(App& app, Metrics& state);

}  // namespace plink
