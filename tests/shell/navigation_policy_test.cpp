#include "host/shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/shell/run_state.h"
#include "host/shell/site_scripts.h"
#include "plink_build_config.h"

namespace plink {
namespace {

// The tests assume the default site domain of the build.
constexpr std::string_view kSite = "vimbala.example";

url::Url parsed(std::string_view text) {
  auto u = url::parse_url(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? u.value() : url::Url{};
}

TEST(IsAllowedUrl, FollowsSchemesHostsAndTheSiteHostRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://vimbala.example/", true},
      {"HTTPS://WWW.VIMBALA.EXAMPLE/Video", true},
      {"https://a.b.vimbala.example/x?y#z", true},
      {"https://vimbala.example:8443/", true},
      {"https://user:pass@vimbala.example/", true},
      {"http://vimbala.example/", false},
      {"https://evilvimbala.example/", false},
      {"https://vimbala.example.evil.test/", false},
      {"https://vimbala.examplex/", false},
      {"http://localhost:5173/", true},
      {"https://localhost/", true},
      {"http://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https://93.184.216.34/", false},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"blob:https://vimbala.example/1234", true},
      {"plink://localhost/index.html", true},
      {"ipc://localhost/x", true},
      {"asset://localhost/x", true},
      {"mailto:a@b.example", false},
      {"file:///etc/passwd", false},
      {"ftp://vimbala.example/", false},
      {"javascript:alert(1)", false},
      {"https://other.example/", false},
  };
  ASSERT_EQ(std::string_view(build::kSiteDomain), kSite);
  for (const Case& c : cases) EXPECT_EQ(is_allowed_url(parsed(c.url)), c.allowed) << c.url;
}

// Waits for a private-URL thread to have done its work; the deadline only guards against a hang.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ContentHandlersTest : public ::testing::Test {
 protected:
  ContentHandlersTest() : app(shell, os) {
    app.states.place(std::make_unique<Metrics>());
    app.states.place(std::make_unique<Immersive>());
    WindowOptions window;
    window.label = "main";
    EXPECT_TRUE(shell.create_window(window).ok());
    ViewOptions view;
    view.label = "content";
    EXPECT_TRUE(shell.add_child_view("main", view).ok());
    shell.clear_calls();
    os.clear_calls();
  }

  bool navigate(std::string_view url) { return on_content_navigation(app, url, kHeal); }

  const std::string kHeal = iframe_heal_script();
  FakeShell shell;
  FakeOs os;
  App app;
};

TEST_F(ContentHandlersTest, NavigationStaysHandsOverOrIsDropped) {
  enum class Outcome { kStays, kBrowser, kNothing };
  struct Case {
    const char* url;
    Outcome outcome;
    const char* opened;  // the text the default browser receives
  };
  const Case cases[] = {
      {"https://www.vimbala.example/watch?v=1", Outcome::kStays, nullptr},
      {"plink://localhost/index.html", Outcome::kStays, nullptr},
      {"about:blank", Outcome::kStays, nullptr},
      // Not private: a trailing slash or another case is an ordinary page of the site.
      {"https://vimbala.example/__plink__/quit/", Outcome::kStays, nullptr},
      {"https://vimbala.example/__PLINK__/quit", Outcome::kStays, nullptr},
      {"https://vimbala.example/%5F_plink__/quit", Outcome::kStays, nullptr},
      {"http://vimbala.example/__plink__/quit", Outcome::kBrowser, "http://vimbala.example/__plink__/quit"},
      {"http://vimbala.example/a?b=1#c", Outcome::kBrowser, "http://vimbala.example/a?b=1#c"},
      {"http://127.0.0.1:8080/", Outcome::kBrowser, "http://127.0.0.1:8080/"},
      {"https://[::1]/", Outcome::kBrowser, "https://[::1]/"},
      {"https://other.example/page?q=1#top", Outcome::kBrowser, "https://other.example/page?q=1#top"},
      {"mailto:someone@example.com", Outcome::kNothing, nullptr},
      {"tel:+123", Outcome::kNothing, nullptr},
      {"file:///C:/Windows/win.ini", Outcome::kNothing, nullptr},
      {"not a url", Outcome::kNothing, nullptr},
      {"https://bad host/", Outcome::kNothing, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    shell.clear_calls();
    os.clear_calls();
    bool proceeds = navigate(c.url);
    EXPECT_EQ(proceeds, c.outcome == Outcome::kStays);
    if (c.outcome == Outcome::kBrowser) {
      EXPECT_EQ(os.calls(), std::vector<std::string>{std::string("open_external ") + c.opened});
      EXPECT_EQ(shell.calls(), std::vector<std::string>{"eval_script content"});
      EXPECT_EQ(shell.view("content")->scripts.back(), kHeal);
    } else {
      EXPECT_TRUE(os.calls().empty());
      EXPECT_TRUE(shell.calls().empty());
    }
  }
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(ContentHandlersTest, HandOverWithoutContentOnlyOpensTheBrowser) {
  shell.remove_window("main");
  os.set_open_external_result(Error{"no handler"});
  EXPECT_FALSE(navigate("https://other.example/"));
  EXPECT_EQ(os.opened_urls(), std::vector<std::string>{"https://other.example/"});
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(ContentHandlersTest, PrivateQuitOnAnySubdomainPortQueryOrFragmentEndsTheProgram) {
  EXPECT_FALSE(navigate("https://m.vimbala.example:8443/__plink__/quit?x=1#frag"));
  ASSERT_TRUE(eventually([&] { return shell.exit_code().has_value(); }));
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_TRUE(os.calls().empty());
}

TEST_F(ContentHandlersTest, PrivateFullscreenAndEscSwitchImmersiveModeOnTheirThread) {
  auto& immersive = get_state<Immersive>(app).on;
  // Focus is the toggle's last step: once it is seen the thread touches nothing more.
  auto focus_calls = [&] {
    auto calls = shell.calls();
    return std::count(calls.begin(), calls.end(), "focus_webview content");
  };
  EXPECT_FALSE(navigate("https://vimbala.example/__plink__/fullscreen"));
  ASSERT_TRUE(eventually([&] { return focus_calls() == 1; }));
  EXPECT_TRUE(shell.window("main")->fullscreen);
  EXPECT_TRUE(immersive.load());

  EXPECT_FALSE(navigate("https://user:pw@www.vimbala.example/__plink__/esc"));
  ASSERT_TRUE(eventually([&] { return focus_calls() == 2; }));
  EXPECT_FALSE(shell.window("main")->fullscreen);
  EXPECT_FALSE(immersive.load());
  EXPECT_TRUE(os.calls().empty());
}

TEST_F(ContentHandlersTest, NewWindowRequestsNeverOpenAWindow) {
  on_content_new_window(app, "https://vimbala.example/video/9");
  EXPECT_EQ(shell.view("content")->navigations, std::vector<std::string>{"https://vimbala.example/video/9"});
  EXPECT_TRUE(os.calls().empty());

  on_content_new_window(app, "https://other.example/x?y#z");
  EXPECT_EQ(os.opened_urls(), std::vector<std::string>{"https://other.example/x?y#z"});
  EXPECT_EQ(shell.view("content")->navigations.size(), 1u);

  shell.clear_calls();
  os.clear_calls();
  for (const char* url : {"mailto:a@b.example", "file:///tmp/x", "::"}) on_content_new_window(app, url);
  EXPECT_TRUE(os.calls().empty());
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(ContentHandlersTest, FinishedLoadsGetTheImmersiveFlagOnlyInImmersiveMode) {
  on_content_page_load(app, "content", PageLoadEvent::kFinished);
  EXPECT_TRUE(shell.calls().empty());

  get_state<Immersive>(app).on.store(true);
  on_content_page_load(app, "content", PageLoadEvent::kStarted);
  EXPECT_TRUE(shell.calls().empty());
  on_content_page_load(app, "content", PageLoadEvent::kFinished);
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"eval_script content"});
  EXPECT_EQ(shell.view("content")->scripts, std::vector<std::string>{immersive_flag_script()});
}

}  // namespace
}  // namespace plink
