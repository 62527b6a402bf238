#include "host/shell/nav_action.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/shell/immersive_scripts.h"
#include "host/shell/run_state.h"
#include "host/shell/settings_window.h"
#include "plink_build_config.h"

namespace plink {
namespace {

// The settings window is built on a thread of its own that uses the application handle; the test's
// handle must outlive it. The deadline only guards against a hang.
void wait_for_settings_window(FakeShell& shell) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (settings_window_creating_for_testing() || !shell.has_window("settings")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the settings window was never built";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class NavActionTest : public ::testing::Test {
 protected:
  NavActionTest() : app(shell, os) {
    app.states.place(std::make_unique<Metrics>());
    app.states.place(std::make_unique<Immersive>());
    WindowOptions window;
    window.label = "main";
    window.inner_size = {1280, 800};
    EXPECT_TRUE(shell.create_window(window).ok());
    for (const char* label : {"sidebar", "content"}) {
      ViewOptions view;
      view.label = label;
      EXPECT_TRUE(shell.add_child_view("main", view).ok());
    }
    shell.clear_calls();
  }

  void remove_content() {
    shell.remove_window("main");
    WindowOptions window;
    window.label = "main";
    EXPECT_TRUE(shell.create_window(window).ok());
    shell.clear_calls();
  }

  bool immersive() { return get_state<Immersive>(app).on.load(); }

  std::vector<std::string> calls_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : shell.calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  // The calls of the toggle's own steps, without the layout's view requests in between.
  std::vector<std::string> toggle_steps() {
    std::vector<std::string> out;
    for (const std::string& c : shell.calls()) {
      if (c.rfind("post_window_request", 0) == 0 || c.rfind("eval_script", 0) == 0 || c.rfind("focus_webview", 0) == 0)
        out.push_back(c);
    }
    return out;
  }

  FakeShell shell;
  FakeOs os;
  App app;
};

TEST_F(NavActionTest, HistoryWordsRunTheirScriptInContent) {
  struct Case {
    const char* word;
    const char* script;
  };
  for (Case c : {Case{"back", "history.back()"}, Case{"forward", "history.forward()"}, Case{"reload", "location.reload()"}}) {
    SCOPED_TRACE(c.word);
    shell.view("content")->scripts.clear();
    EXPECT_TRUE(nav_action(app, c.word).ok());
    EXPECT_EQ(shell.view("content")->scripts, std::vector<std::string>{c.script});
  }
  shell.fail("eval_script content", "script queue closed");
  auto failed = nav_action(app, "reload");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "script queue closed");
}

TEST_F(NavActionTest, HomeNavigatesContentToTheSiteRoot) {
  EXPECT_TRUE(nav_action(app, "home").ok());
  EXPECT_EQ(shell.view("content")->navigations, std::vector<std::string>{std::string("https://") + build::kSiteDomain + "/"});

  shell.fail("navigate_webview content", "navigation refused");
  auto failed = nav_action(app, "home");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "navigation refused");
}

TEST_F(NavActionTest, MissingContentFailsHomeOnlyTheHistoryWordsSucceedSilently) {
  remove_content();
  auto home = nav_action(app, "home");
  ASSERT_FALSE(home.ok());
  EXPECT_EQ(home.error(), "内容视图不存在");
  for (const char* word : {"back", "forward", "reload"}) EXPECT_TRUE(nav_action(app, word).ok()) << word;
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(NavActionTest, UnknownWordsAreRefusedWithTheTextAsReceived) {
  for (std::string word : {"Home", " home", "home ", "HOME", "", "exit", "fullscreen\n", "homes"}) {
    auto result = nav_action(app, word);
    ASSERT_FALSE(result.ok()) << word;
    EXPECT_EQ(result.error(), "不支持的操作: " + word);
  }
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_FALSE(shell.exit_code().has_value());
}

TEST_F(NavActionTest, QuitRequestsExitZeroAndSettingsSucceeds) {
  EXPECT_TRUE(nav_action(app, "settings").ok());
  wait_for_settings_window(shell);
  EXPECT_FALSE(shell.exit_code().has_value());
  EXPECT_TRUE(nav_action(app, "quit").ok());
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(NavActionTest, FullscreenSwitchesInOrderAndBackAgain) {
  EXPECT_TRUE(nav_action(app, "fullscreen").ok());
  // The layout runs between the window request and the script, and lays out for the new mode.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"post_window_request main fullscreen_on", "inner_size main",
                                                     "scale_factor main", "hide_webview sidebar",
                                                     "set_webview_position content 0,0",
                                                     "set_webview_size content 1280x800", "eval_script content",
                                                     "focus_webview content"}));
  EXPECT_TRUE(immersive());
  EXPECT_TRUE(shell.window("main")->fullscreen);
  EXPECT_EQ(toggle_steps(), (std::vector<std::string>{"post_window_request main fullscreen_on", "eval_script content",
                                                      "focus_webview content"}));
  EXPECT_EQ(shell.view("content")->scripts, std::vector<std::string>{immersive_on_script()});

  shell.clear_calls();
  EXPECT_TRUE(nav_action(app, "fullscreen").ok());
  EXPECT_FALSE(immersive());
  EXPECT_FALSE(shell.window("main")->fullscreen);
  EXPECT_EQ(toggle_steps(), (std::vector<std::string>{"post_window_request main fullscreen_off", "eval_script content",
                                                      "focus_webview content"}));
  EXPECT_EQ(shell.view("content")->scripts.back(), immersive_off_script());
}

// A private URL's thread: the window manager applies (or undoes) full screen before the event loop gets to the
// queued layout, as it may on a loaded machine. The views end placed for the size the window then has.
TEST_F(NavActionTest, FullscreenFromAnotherThreadLaysOutForTheWindowsSizeOnTheMainThread) {
  struct Case {
    const char* name;
    bool immersive_before;
    PhysicalSize before;
    PhysicalSize after;
    LogicalPosition content_at;
    LogicalSize content_size;
    bool sidebar_visible;
  };
  const Case cases[] = {
      {"entering", false, {1280, 800}, {1920, 1080}, {0, 0}, {1920, 1080}, false},
      {"leaving", true, {1920, 1080}, {1280, 800}, {200, 0}, {1080, 800}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    get_state<Immersive>(app).on = c.immersive_before;
    shell.window("main")->inner = c.before;
    shell.view("content")->size = {-1, -1};
    shell.view("sidebar")->visible = !c.sidebar_visible;
    shell.clear_calls();

    std::thread([this] { EXPECT_TRUE(nav_action(app, "fullscreen").ok()); }).join();
    EXPECT_TRUE(calls_starting("set_webview").empty() && calls_starting("hide_webview").empty() &&
                calls_starting("show_webview").empty())
        << "views placed before the main thread's turn";
    shell.window("main")->inner = c.after;
    shell.drain_main_queue();

    EXPECT_EQ(immersive(), !c.immersive_before);
    const FakeShell::View& content = *shell.view("content");
    EXPECT_EQ(content.position.x, c.content_at.x);
    EXPECT_EQ(content.position.y, c.content_at.y);
    EXPECT_EQ(content.size.width, c.content_size.width);
    EXPECT_EQ(content.size.height, c.content_size.height);
    EXPECT_EQ(shell.view("sidebar")->visible, c.sidebar_visible);
  }
}

TEST_F(NavActionTest, EscLeavesImmersiveModeOnlyWhenItIsOn) {
  EXPECT_TRUE(nav_action(app, "esc").ok());
  EXPECT_FALSE(immersive());
  EXPECT_TRUE(shell.calls().empty());

  ASSERT_TRUE(nav_action(app, "fullscreen").ok());
  shell.clear_calls();
  EXPECT_TRUE(nav_action(app, "esc").ok());
  EXPECT_FALSE(immersive());
  EXPECT_EQ(toggle_steps().front(), "post_window_request main fullscreen_off");
}

TEST_F(NavActionTest, FailedFullscreenRequestRestoresTheFlagAndStops) {
  shell.fail("post_window_request main fullscreen_on", "event loop closed");
  auto result = nav_action(app, "fullscreen");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "event loop closed");
  EXPECT_FALSE(immersive());
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"post_window_request main fullscreen_on"});
}

TEST_F(NavActionTest, MissingMainWindowChangesNothing) {
  shell.remove_window("main");
  auto result = nav_action(app, "fullscreen");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "主窗口不存在");
  EXPECT_FALSE(immersive());
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(NavActionTest, ScriptAndFocusFailuresAfterTheSwitchAreIgnored) {
  shell.fail("eval_script content");
  shell.fail("focus_webview content");
  EXPECT_TRUE(nav_action(app, "fullscreen").ok());
  EXPECT_TRUE(immersive());
  EXPECT_EQ(toggle_steps().back(), "focus_webview content");

  remove_content();
  EXPECT_TRUE(nav_action(app, "fullscreen").ok());
  EXPECT_FALSE(immersive());
  EXPECT_EQ(toggle_steps(), std::vector<std::string>{"post_window_request main fullscreen_off"});
}

}  // namespace
}  // namespace plink
