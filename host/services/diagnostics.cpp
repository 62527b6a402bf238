/*
 * Builds the diagnostics report as an ordered JSON object. The OS name and build come from the
 * registry, falling back to "windows" and an empty build when the key cannot be opened. The last
 * error and the log path are copied under their own mutexes. The log tail is then read from that
 * path, and the timing and site metrics are loaded from atomics. get_diagnostics wraps the report
 * as a successful result.
 */
#include "host/services/diagnostics.h"

#include <mutex>
#include <string_view>

#include "host/config/app_context.h"
#include "host/platform/app.h"
#include "host/shell/run_state.h"
#include "host/shell/user_agent.h"

namespace plink {
namespace {

constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A missing or unreadable value becomes an empty string, so the report still has the key.
std::string read_value(Os& os, RegistryKey key, const char* name) {
  auto v = read_registry_string(os, key, name);
  return v ? *v : std::string();
}

}  // namespace

nlohmann::ordered_json diagnostics_report(App& app) {
  Metrics& metrics = get_state<Metrics>(app);
  std::string os_name = "windows";
  std::string os_build;
  if (auto key = app.os.open_registry_key(RegistryRoot::kLocalMachine, kVersionKey, registry_access::kRead)) {
    os_name = read_value(app.os, *key, "ProductName");
    std::string build = read_value(app.os, *key, "CurrentBuildNumber");
    std::string display = read_value(app.os, *key, "DisplayVersion");
    // Build "19045" with display "22H2" gives "19045 (22H2)"; an empty DisplayVersion gives "19045
    // ()".
    os_build = build + " (" + display + ")";
    app.os.close_registry_key(*key);
  }
  // One lock after the other, each only for its copy.
  std::optional<std::string> last_error;
  {
    std::lock_guard lock(metrics.last_error_mutex);
    last_error = metrics.last_error;
  }
  std::optional<std::filesystem::path> log_path;
  {
    std::lock_guard lock(metrics.log_path_mutex);
    // The path is only copied here, so the file read below runs without holding either lock.
    log_path = metrics.log_path;
  }
  auto log_tail = nlohmann::ordered_json::array();
  if (log_path) {
    for (auto& line : read_log_tail(*log_path)) log_tail.push_back(std::move(line));
  }

  nlohmann::ordered_json j;
  j["app_version"] = kAppVersion;
  j["os_name"] = os_name;
  j["os_build"] = os_build;
  j["webview2_version"] = read_webview2_version(app.os);
  // Each relaxed load stands alone, so the metrics together need not form one consistent snapshot.
  j["window_created_ms"] = metrics.window_created_ms.load(std::memory_order_relaxed);
  j["splash_ready_ms"] = metrics.splash_ready_ms.load(std::memory_order_relaxed);
  j["site_checked_ms"] = metrics.site_checked_ms.load(std::memory_order_relaxed);
  j["site_ok"] = metrics.site_ok.load(std::memory_order_relaxed);
  j["site_status"] = metrics.site_status.load(std::memory_order_relaxed);
  j["http_elapsed_ms"] = metrics.http_elapsed_ms.load(std::memory_order_relaxed);
  // JSON null when no error has been recorded.
  j["last_error"] = last_error ? nlohmann::ordered_json(*last_error) : nlohmann::ordered_json(nullptr);
  j["log_tail"] = std::move(log_tail);
  return j;
}

Result<nlohmann::ordered_json> get_diagnostics(App& app) {
  return diagnostics_report(app);
}

}  // namespace plink
