// Main-frame navigations in real WebKit: the content rule list judges top-frame pages before their request.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <utility>

#include "host/lib/url/url.h"
#include "host/shell/navigation_policy.h"
#include "tests/integration/gtk/harness.h"

namespace plink::gtk_test {
namespace {

// The error of each failed main-frame load, seen before any handler can stop the signal.
std::map<std::string, int>* failures = nullptr;

gboolean record_failure(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (failures && count >= 4) {
    const char* uri = g_value_get_string(&values[2]);
    auto* error = static_cast<GError*>(g_value_get_boxed(&values[3]));
    if (uri && error) (*failures)[uri] = error->domain == WEBKIT_POLICY_ERROR ? error->code : -error->code;
  }
  return TRUE;
}

// The content view with the program's own sites, whose handler notes every URL it judges and lets only the
// local pages load.
ViewOptions judging_content_view(ViewOptions options, std::vector<std::string>& judged) {
  options.on_navigation = [&judged](std::string_view url) {
    judged.emplace_back(url);
    return url.rfind("plink:", 0) == 0;
  };
  options.main_frame_sites = allowed_main_frame_sites();
  return options;
}

TEST_F(ShellTest, ContentRulesRefuseBeforeTheRequestExactlyThePagesThePolicyRefuses) {
  make_window("main", 600, 400);
  std::vector<std::string> judged;
  // Refusing everything stops each load that got past the rules as soon as its main resource starts.
  ViewOptions options = judging_content_view(view_options("content", "index.html", {0, 0}, {600, 400}), judged);
  ASSERT_TRUE(shell().add_child_view("main", options).ok());
  ASSERT_TRUE(wait_loaded("content"));
  ASSERT_TRUE(wait_until([] { return !gtk_shell().navigation_rules_.empty(); }));
  std::map<std::string, int> seen;
  failures = &seen;
  guint signal = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = g_signal_add_emission_hook(signal, 0, record_failure, nullptr, nullptr);

  constexpr int kBlockedByRules = 104;
  for (const char* target : {"https://vimbala.example/", "HTTPS://WWW.VIMBALA.EXAMPLE/Video",
                             "https://a.b.vimbala.example/x?y#z", "https://vimbala.example:8443/",
                             "https://user:pass@vimbala.example/", "http://vimbala.example/",
                             "https://evilvimbala.example/", "https://vimbala.example.evil.test/",
                             "https://vimbala.examplex/", "https://vimbala.example@evil.test/",
                             "http://localhost:5173/", "https://localhost/", "http://127.0.0.1/", "https://[::1]/",
                             "https://other.example/"}) {
    auto url = url::parse_url(target);
    ASSERT_TRUE(url.ok()) << target;
    std::string href = url->href();
    judged.clear();
    ASSERT_TRUE(run_js("content", "location.href = " + nlohmann::json(target).dump() + "; return true;"));
    ASSERT_TRUE(wait_until([&] { return seen.count(href) > 0; })) << href;
    bool blocked = seen[href] == kBlockedByRules;
    EXPECT_EQ(blocked, !is_allowed_url(*url)) << href;
    // Asked once, whichever check caught it.
    EXPECT_THAT(judged, ::testing::ElementsAre(href));
    EXPECT_EQ(run_js("content", "return location.href;"), nlohmann::json("plink://localhost/index.html")) << href;
  }
  g_signal_remove_emission_hook(signal, hook);
  failures = nullptr;
}

// The failed main-frame loads in their order, for targets the engine may write differently.
std::vector<std::pair<std::string, int>>* failures_in_order = nullptr;

gboolean record_failure_in_order(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (failures_in_order && count >= 4) {
    const char* uri = g_value_get_string(&values[2]);
    auto* error = static_cast<GError*>(g_value_get_boxed(&values[3]));
    if (uri && error) failures_in_order->emplace_back(uri, error->domain == WEBKIT_POLICY_ERROR ? error->code : -1);
  }
  return TRUE;
}

// Every request of the engine goes to a closed loopback port: nothing a row asks for leaves the machine.
class NoNetwork {
 public:
  NoNetwork() : manager_(webkit_web_context_get_website_data_manager(gtk_shell().web_context())) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  ~NoNetwork() {
    webkit_website_data_manager_set_network_proxy_settings(manager_, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }

 private:
  WebKitWebsiteDataManager* manager_;
};

// Addresses built to fool a host match: user information that spells an allowed or an outside host, ports,
// case, trailing dots, IDN and punycode, IP literals, look-alike hosts, and host names after "?" and "#".
std::vector<std::string> crafted_addresses() {
  const std::string site = "vimbala.example";
  const std::vector<std::string> schemes = {"https", "http", "HTTPS"};
  const std::vector<std::string> users = {"", "user@", "user:pass@", site + "@", site + ":x@", site + ":443@",
                                          site + "/@", "localhost:x@", "localhost@", "a." + site + ":b@",
                                          "%40" + site + ":@", site + ":" + site + "@"};
  const std::vector<std::string> hosts = {site, "www." + site, "WWW.VIMBALA.EXAMPLE", "a.b." + site, site + ".",
                                          "evil" + site, site + ".evil.test", site + "x", "other.example",
                                          "localhost", "LOCALHOST", "localhost.", "sub.localhost", "127.0.0.1",
                                          "[::1]", "0x7f.1", "vimbal\u00e4.example", "xn--vimbal-cua.example",
                                          "\u00fc." + site, "xn--tda." + site, "\uff56imbala.example",
                                          "vimbala%2Eexample", "other.example%2F" + site};
  const std::vector<std::string> ports = {"", ":443", ":8443", ":80", ":5173"};
  const std::vector<std::string> rests = {"/", "", "/x?q=1", "?" + site, "#@" + site, "/?u=https://" + site + "/",
                                          "/__plink__/quit", "/__plink__/QUIT", "/__plink__/quit/",
                                          "/__plink__/fullscreen?x#y", "/a/../__plink__/esc", "/__plink__/%71uit",
                                          "#/__plink__/quit"};
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const std::string& host : hosts) {
    for (const std::string& user : users) {
      out.push_back(schemes[i % schemes.size()] + "://" + user + host + ports[(i / 3) % ports.size()] +
                    rests[(i / 2) % rests.size()]);
      ++i;
    }
  }
  // The private paths on every form of the site's host.
  for (const std::string& host : {site, "www." + site, site + ".", "evil" + site}) {
    for (const std::string& rest : rests) out.push_back("https://" + host + rest);
  }
  return out;
}

TEST_F(ShellTest, ContentRulesBlockExactlyTheTopPagesThePolicyWouldNotLoad) {
  NoNetwork offline;
  make_window("main", 600, 400);
  // Each web target reaches the handler once: from the failed load when the rule list blocked it (the failure
  // is recorded first), else from the start of its request.
  std::vector<std::pair<std::string, bool>> judged;  // target, blocked by the rule list
  std::vector<std::pair<std::string, int>> seen;
  ViewOptions options = view_options("content", "index.html", {0, 0}, {600, 400});
  options.on_navigation = [&](std::string_view url) {
    bool blocked = !seen.empty() && seen.back() == std::make_pair(std::string(url), 104);
    seen.clear();
    if (url.rfind("http", 0) == 0) judged.emplace_back(url, blocked);
    return url.rfind("plink:", 0) == 0;
  };
  options.main_frame_sites = allowed_main_frame_sites();
  ASSERT_TRUE(shell().add_child_view("main", options).ok());
  ASSERT_TRUE(wait_loaded("content"));
  ASSERT_TRUE(wait_until([] { return !gtk_shell().navigation_rules_.empty(); }));
  failures_in_order = &seen;
  guint signal = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = g_signal_add_emission_hook(signal, 0, record_failure_in_order, nullptr, nullptr);

  for (const std::string& address : crafted_addresses()) {
    // The page decodes the escapes; the parser gets the same text.
    auto text = run_js("content", "return \"" + address + "\";");
    ASSERT_TRUE(text && text->is_string()) << address;
    std::string target = text->get<std::string>();
    auto url = url::parse_url(target);
    judged.clear();
    auto thrown = run_js("content", "try { location.href = " + nlohmann::json(target).dump() +
                                        "; return false; } catch (e) { return true; }");
    ASSERT_TRUE(thrown) << target;
    if (*thrown == true) {
      EXPECT_FALSE(url.ok()) << target << " parses here but not in the engine";
      continue;
    }
    ASSERT_TRUE(url.ok()) << target << " parses in the engine but not here";
    ASSERT_TRUE(wait_until([&] { return !judged.empty(); })) << target;
    auto [asked, blocked] = judged.front();
    EXPECT_EQ(asked, url->href()) << target;
    // The rule list must agree with the policy on the target as the handler gets it.
    auto engine_url = url::parse_url(asked);
    ASSERT_TRUE(engine_url.ok()) << target << " as " << asked;
    bool refused_before_request = !is_allowed_url(*engine_url) || private_url_action(*engine_url).has_value();
    EXPECT_EQ(blocked, refused_before_request) << target << " as " << asked;
    // The next row starts once this load has ended.
    ASSERT_TRUE(wait_until([] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_widget("content"))); }));
  }
  g_signal_remove_emission_hook(signal, hook);
  failures_in_order = nullptr;
}

TEST_F(ShellTest, TopPagesAskedForBeforeTheRuleListIsCompiledWaitForIt) {
  NoNetwork offline;
  make_window("main", 600, 400);
  std::vector<std::string> judged;
  ViewOptions options = judging_content_view(view_options("content", "index.html", {0, 0}, {600, 400}), judged);
  // A list of its own: compiled for this view, whatever ran in this process before.
  options.main_frame_sites.push_back({"wait.vimbala.test", true, false, {}});
  std::vector<std::pair<std::string, int>> seen;
  failures_in_order = &seen;
  ASSERT_TRUE(shell().add_child_view("main", options).ok());
  // Looked up once a view exists: before that the view's class, and its signal, may not be there in this process.
  guint signal = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = g_signal_add_emission_hook(signal, 0, record_failure_in_order, nullptr, nullptr);
  ASSERT_TRUE(gtk_shell().awaiting_rules("content"));
  const std::string target = "https://other.example/first";
  ASSERT_TRUE(shell().navigate_webview("content", target).ok());
  // Refused by the list, the handler hears of it from the failed load; else from the request's start.
  ASSERT_TRUE(wait_until([&] { return std::count(judged.begin(), judged.end(), target) > 0; }));
  g_signal_remove_emission_hook(signal, hook);
  failures_in_order = nullptr;
  EXPECT_THAT(seen, ::testing::ElementsAre(std::make_pair(target, 104)));
  EXPECT_EQ(std::count(judged.begin(), judged.end(), target), 1);
}

}  // namespace
}  // namespace plink::gtk_test
