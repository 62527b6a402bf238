// Main-frame navigations in real WebKit: the content rule list judges top-frame pages before their request.
#include <gmock/gmock.h>

#include <map>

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

TEST_F(ShellTest, ContentRulesRefuseBeforeTheRequestExactlyThePagesThePolicyRefuses) {
  make_window("main", 600, 400);
  std::vector<std::string> judged;
  ViewOptions options = view_options("content", "index.html", {0, 0}, {600, 400});
  // Refusing everything stops each load that got past the rules as soon as its main resource starts.
  options.on_navigation = [&](std::string_view url) {
    judged.emplace_back(url);
    return url.rfind("plink:", 0) == 0;
  };
  options.main_frame_sites = allowed_main_frame_sites();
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

}  // namespace
}  // namespace plink::gtk_test
