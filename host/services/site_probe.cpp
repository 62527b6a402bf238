/*
 * Checks whether the site is reachable. It builds a one-off HTTP client with the target's roots,
 * connect-to entries, system proxy, user agent and an 8-second total limit, then sends one GET to
 * the site root and turns the outcome into a SiteCheckResult. The result is copied into the shared
 * Metrics atomics and, on error, into last_error under its mutex. check_site runs this for the
 * built-in target and answers with the JSON form.
 */
#include "host/services/site_probe.h"

#include <chrono>
#include <mutex>

#include "host/contracts/app.h"
#include "host/services/http_client.h"
#include "host/shell/run_log.h"
#include "host/shell/run_state.h"
#include "host/shell/user_agent.h"
#include "plink_build_config.h"

namespace plink {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(8);

// The first class whose test holds decides the text.
std::string failure_text(const http::Failure& failure) {
  // The order decides the text when a failure is flagged as both a timeout and a connect failure:
  // the timeout text wins.
  if (failure.timeout) return "连接超时：服务器响应缓慢或网络不稳定";
  if (failure.connect) return "无法建立连接：请检查网络连接、DNS 或代理设置";
  if (failure.kind == http::FailureKind::kDecode) return "响应数据异常：" + failure.text();
  return "网络错误：" + failure.text();
}

}  // namespace

nlohmann::ordered_json site_check_json(const SiteCheckResult& result) {
  nlohmann::ordered_json j;
  j["ok"] = result.ok;
  j["status"] = result.status ? nlohmann::ordered_json(*result.status) : nlohmann::ordered_json(nullptr);
  j["http_elapsed_ms"] = result.http_elapsed_ms;
  j["error"] = result.error ? nlohmann::ordered_json(*result.error) : nlohmann::ordered_json(nullptr);
  return j;
}

SiteProbeTarget built_in_probe_target() {
  return SiteProbeTarget{std::string("https://") + build::kSiteDomain + "/", build::kCaBundlePem, {}, std::nullopt};
}

Result<SiteCheckResult> probe_site(App& app, Metrics& state, const SiteProbeTarget& target) {
  Instant start = monotonic_now();
  http::ClientOptions options;
  options.default_headers = {{"Accept", "*/*"},
                             {"User-Agent", target.user_agent_for_testing.value_or(build_user_agent(app.os))}};
  options.total_timeout = kTimeLimit;
  options.root_pem = target.root_pem;
  options.proxy = http::system_proxy_settings(app.os);
  options.connect_to = target.connect_to;
  auto client = http::build_client(std::move(options));
  if (!client) return Error{"网络客户端初始化失败: " + client.failure().text()};

  SiteCheckResult result;
  auto head = http::send_get(*client, target.site_root);
  if (head) {
    result.status = head->status;
    // Both 2xx and 3xx count as reachable. For example, 404 gives ok false, status 404, and an
    // error naming HTTP 404.
    result.ok = head->status >= 200 && head->status <= 399;
    if (!result.ok) {
      std::string code = std::to_string(head->status);
      log_line(app, "站点预检异常 HTTP " + code);
      result.error = "服务器返回异常状态码 HTTP " + code;
    }
  } else {
    // When no response arrived, status stays none; the metrics then store it as 0.
    result.error = failure_text(head.failure());
    log_line(app, "站点预检失败: " + *result.error);
  }
  // The elapsed time runs from before the client was built, so it includes setup as well as the
  // request.
  result.http_elapsed_ms = elapsed_ms(start, monotonic_now());

  state.site_checked_ms.store(elapsed_since_start_ms());
  state.site_ok.store(result.ok);
  state.site_status.store(result.status.value_or(0));
  state.http_elapsed_ms.store(result.http_elapsed_ms);
  // last_error is only overwritten, so a successful probe leaves the previous error in place.
  if (result.error) {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error = *result.error;
  }
  // The client and its connection end here, before the answer.
  { auto released = std::move(*client); }
  return result;
}

Result<nlohmann::ordered_json> check_site(App& app, Metrics& state) {
  auto result = probe_site(app, state, built_in_probe_target());
  if (!result) return result.failure();
  return site_check_json(*result);
}

}  // namespace plink
