/*
 * Tests probe_site against loopback HTTPS listeners, one listener per server behaviour. Each case
 * builds a SiteProbeTarget that sends the site's name to one listener through a connect-to entry
 * and trusts the test CA. The test then checks three things: the returned SiteCheckResult, the
 * Metrics that the probe updates, and the run log written under the fake local application-data
 * folder. SetUp and TearDown both clear every proxy variable, so the environment of one test never
 * reaches another.
 */
#include "host/services/site_probe.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/platform/app.h"
#include "host/platform/fake/fake_os.h"
#include "host/platform/fake/fake_shell.h"
#include "host/services/diagnostics.h"
#include "host/shell/run_state.h"
#include "loopback_servers.h"
#include "plink_build_config.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

using plink::testing::LoopbackServers;
using plink::testing::set_env;
using plink::testing::unset_env;

// REQUEST_METHOD is listed with the proxy variables because setting it turns proxies off (see the
// proxy test). Clearing it keeps a stray value from changing which path a probe takes.
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

class SiteProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVariables) unset_env(v);
    // The run log lands in this folder, under com.tavrin.pc/logs/launcher.log, which is where
    // log_messages reads it.
    os_.set_known_folder(KnownFolder::kLocalAppData, folder_.path());
    // Each test gets a fresh Metrics, so the zero checks after failed or refused probes start from
    // a clean state.
    app_.states.place(std::make_unique<Metrics>());
  }
  void TearDown() override {
    for (const char* v : kProxyVariables) unset_env(v);
  }

  Metrics& metrics() { return get_state<Metrics>(app_); }

  SiteProbeTarget target(const std::string& mode) {
    auto& servers = LoopbackServers::get();
    return SiteProbeTarget{"https://vimbala.example/", servers.ca_pem(), {servers.connect_to(mode)}, std::nullopt};
  }

  // The site root at /to/{name}, answered with that redirect of the "location" listener, which also serves
  // the internationalised host.
  SiteProbeTarget location(const std::string& name) {
    auto& servers = LoopbackServers::get();
    // A second entry sends the internationalised host to the same listener, so a redirect there
    // still reaches a server.
    return SiteProbeTarget{"https://vimbala.example/to/" + name,
                           servers.ca_pem(),
                           {servers.connect_to("location"), servers.connect_to("location", "xn--bcher-kva.example")},
                           std::nullopt};
  }

  // An error from probe_site is recorded as a non-fatal failure. A default result is then returned
  // so that a loop over cases keeps going.
  SiteCheckResult probe(const SiteProbeTarget& t) {
    auto result = probe_site(app_, metrics(), t);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : SiteCheckResult{};
  }

  // The messages of the run log, without their stamps.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    std::ifstream in(folder_.path() / "com.tavrin.pc" / "logs" / "launcher.log");
    // Each stamp ends with "ms] ", so adding 4 skips those four characters and leaves only the
    // message.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("ms] ") + 4));
    return out;
  }

  std::optional<std::string> last_error() {
    // The probe writes last_error under this mutex, and the copy is taken while holding it.
    std::lock_guard lock(metrics().last_error_mutex);
    return metrics().last_error;
  }

  // The local application-data folder as a profile beyond ASCII gives it.
  plink::testing::TempFolder folder_{"plink-探测 日志-"};
  FakeShell shell_;
  FakeOs os_;
  // Declared after shell_ and os_, so both exist before App takes them.
  App app_{shell_, os_};
};

// Statuses 200 through 399 count as reachable and 400 or above as failing. redirects-3 is followed
// to its final 200.
TEST_F(SiteProbe, JudgesTheFinalResponse) {
  struct Case {
    std::string mode;
    bool ok;
    std::uint16_t status;
  } cases[] = {{"status-200", true, 200},  {"status-399", true, 399},  {"status-400", false, 400},
               {"status-404", false, 404}, {"status-304", true, 304},  {"status-302", true, 302},
               {"redirects-3", true, 200}, {"head-only", true, 200}};
  // Results are not reset between cases, so each case also checks that the metrics were
  // overwritten with its own values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto r = probe(target(c.mode));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(metrics().site_ok.load(), c.ok);
    EXPECT_EQ(metrics().site_status.load(), c.status);
    EXPECT_EQ(metrics().http_elapsed_ms.load(), r.http_elapsed_ms);
    if (c.ok) {
      EXPECT_EQ(r.error, std::nullopt);
    } else {
      // The status number is part of the error text, for example 404 gives "…HTTP 404".
      std::string text = "服务器返回异常状态码 HTTP " + std::to_string(c.status);
      EXPECT_EQ(r.error, text);
      EXPECT_EQ(last_error(), text);
      ASSERT_FALSE(log_messages().empty());
      EXPECT_EQ(log_messages().back(), "站点预检异常 HTTP " + std::to_string(c.status));
    }
  }
  // Only the two failing statuses were logged.
  EXPECT_EQ(log_messages().size(), 2u);
}

// Every case here fails before any final response arrives. So the status stays empty, site_status
// is 0, and the text goes to the result, last_error and the log.
TEST_F(SiteProbe, AnswersEachFailureToReachWithItsText) {
  auto& servers = LoopbackServers::get();
  // Four different causes share this one text: a refused connection, a name that does not resolve,
  // a certificate outside the trusted roots, and a refused proxy.
  const std::string kConnect = "无法建立连接：请检查网络连接、DNS 或代理设置";
  struct Case {
    std::string name;
    SiteProbeTarget target;
    std::string error;
  } cases[] = {
      {"eleven redirects", target("redirects-11"),
       "网络错误：error following redirect for url (https://vimbala.example/hop/11)"},
      {"closed without response", target("close"),
       "网络错误：error sending request for url (https://vimbala.example/)"},
      {"refused",
       {"https://vimbala.example/", servers.ca_pem(),
        {"vimbala.example:443:127.0.0.1:" + std::to_string(LoopbackServers::refused_port())}, std::nullopt},
       kConnect},
      {"does not resolve", {"https://vimbala.invalid/", servers.ca_pem(), {}, std::nullopt}, kConnect},
      {"not trusted by the built-in roots",
       {"https://vimbala.example/", build::kCaBundlePem, {servers.connect_to("status-200")}, std::nullopt}, kConnect},
      // Redirects resolved by the URL Standard; the target is asked for and closes without an answer.
      {"Location with a raw byte", location("raw-byte"),
       "网络错误：error sending request for url (https://vimbala.example/caf%EF%BF%BD)"},
      {"Location with an upper-case host and the default port", location("upper-host"),
       "网络错误：error sending request for url (https://vimbala.example/up)"},
      {"Location with backslashes", location("backslash"),
       "网络错误：error sending request for url (https://vimbala.example/back/slash)"},
      {"Location with a tab", location("tab"), "网络错误：error sending request for url (https://vimbala.example/tab)"},
      {"Location with an internationalised host", location("idn"),
       "网络错误：error sending request for url (https://xn--bcher-kva.example/idn)"},
  };
  // One failed case logs exactly one line, which the log-tail count below depends on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = probe(c.target);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(metrics().site_status.load(), 0u);
    EXPECT_FALSE(metrics().site_ok.load());
    EXPECT_EQ(last_error(), c.error);
    ASSERT_FALSE(log_messages().empty());
    EXPECT_EQ(log_messages().back(), "站点预检失败: " + c.error);
  }
  // Every line went into the log as valid UTF-8, so the diagnostics still show them.
  const auto tail = diagnostics_report(app_)["log_tail"];
  // The diagnostics tail holds one line per case, since no other line is logged in this test.
  ASSERT_EQ(tail.size(), std::size(cases));
  const std::string last = tail.back();
  EXPECT_EQ(last.substr(last.find("ms] ") + 4), "站点预检失败: " + cases[std::size(cases) - 1].error);
}

// A later success updates the status and ok flag but does not clear last_error. Only the 404 was
// logged.
TEST_F(SiteProbe, SuccessAfterAFailureKeepsTheLastError) {
  probe(target("status-404"));
  auto r = probe(target("status-200"));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(metrics().site_ok.load());
  EXPECT_EQ(metrics().site_status.load(), 200u);
  EXPECT_EQ(last_error(), "服务器返回异常状态码 HTTP 404");
  EXPECT_EQ(log_messages().size(), 1u);
}

// The keys always come out in the order ok, status, http_elapsed_ms, error.
TEST_F(SiteProbe, AnswersCompactJsonInItsKeyOrder) {
  auto r = probe(target("status-404"));
  EXPECT_EQ(site_check_json(r).dump(), "{\"ok\":false,\"status\":404,\"http_elapsed_ms\":" +
                                           std::to_string(r.http_elapsed_ms) +
                                           ",\"error\":\"服务器返回异常状态码 HTTP 404\"}");
  // An absent status becomes JSON null, not 0.
  auto none = site_check_json(SiteCheckResult{false, std::nullopt, 7, "x"}).dump();
  EXPECT_EQ(none, "{\"ok\":false,\"status\":null,\"http_elapsed_ms\":7,\"error\":\"x\"}");
}

// A newline in the user agent makes building the client fail. The probe then returns an error
// before changing any metric, setting last_error, or creating the log folder.
TEST_F(SiteProbe, AClientThatCannotBeBuiltTouchesNothing) {
  auto t = target("status-200");
  t.user_agent_for_testing = "bad\nagent";
  auto r = probe_site(app_, metrics(), t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "网络客户端初始化失败: builder error");
  EXPECT_EQ(metrics().http_elapsed_ms.load(), 0u);
  EXPECT_EQ(metrics().site_status.load(), 0u);
  EXPECT_EQ(last_error(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "com.tavrin.pc"));
}

TEST_F(SiteProbe, GoesThroughTheProxyOfTheEnvironment) {
  auto& servers = LoopbackServers::get();
  // This is the proxy listener that logs each CONNECT it tunnels.
  std::string proxy = "http://127.0.0.1:" + std::to_string(servers.port("proxy"));
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::string>> env;
    bool tunnelled;
  } cases[] = {
      {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, true},
      {"lower-case https_proxy", {{"https_proxy", proxy}}, true},
      {"ALL_PROXY for a scheme without one", {{"ALL_PROXY", proxy}}, true},
      {"HTTP_PROXY serves http only", {{"HTTP_PROXY", proxy}}, false},
      {"NO_PROXY names the site", {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "vimbala.example"}}, false},
      {"REQUEST_METHOD disables proxies", {{"HTTPS_PROXY", proxy}, {"REQUEST_METHOD", "GET"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty proxy environment, so the variables of the previous case do
    // not stay set.
    for (const char* v : kProxyVariables) unset_env(v);
    for (const auto& [k, v] : c.env) set_env(k, v);
    // Truncating the shared request log makes the counts below per case.
    servers.clear_requests();
    auto r = probe(target("status-200"));
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    // A tunnelled request logs once at the proxy, and the target listener sees the request either
    // way.
    EXPECT_EQ(servers.requests("proxy").size(), c.tunnelled ? 1u : 0u);
    EXPECT_EQ(servers.requests("status-200").size(), 1u);
  }
  for (const char* v : kProxyVariables) unset_env(v);
  // The proxy-refuse listener's port is used as the proxy here, and the probe reports it with the
  // same connect text as a refused site.
  set_env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(servers.port("proxy-refuse")));
  auto refused = probe(target("status-200"));
  EXPECT_EQ(refused.error, "无法建立连接：请检查网络连接、DNS 或代理设置");
}

// The one slow test: the full 8-s limit against a server that accepts and never answers.
TEST_F(SiteProbe, ServerThatNeverAnswersTimesOut) {
  // The hang listener accepts the connection but never replies, so the probe ends only at its time
  // limit.
  auto r = probe(target("hang"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(r.error, "连接超时：服务器响应缓慢或网络不稳定");
  EXPECT_GE(r.http_elapsed_ms, 8000u);
  ASSERT_FALSE(log_messages().empty());
  EXPECT_EQ(log_messages().back(), "站点预检失败: 连接超时：服务器响应缓慢或网络不稳定");
}

}  // namespace
}  // namespace plink
