/*
 * Tests open_settings, which returns at once while the settings window is built on another thread,
 * so each test waits with wait_for_build before it inspects the fake shell. GatedShell can freeze
 * that build inside create_webview_window. This lets a test prove that a second request made
 * during a build starts no other build. GatedShell can also refuse a set number of builds, so the
 * test can check the logged error and the retry. Other tests check the options of a fresh build,
 * the requests sent to an existing window, rebuilding after the user closes it, and that a child
 * view labelled "settings" is not taken for the settings window.
 */
#include "host/shell/settings_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "tests/shell/shell_fixture.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::make_platform;

// Spins until no build is in flight, yielding so the loop does not starve the builder thread;
// tests call it even when a window already exists, so any unexpected build finishes before the
// assertions run.
void wait_for_build() {
  while (settings_window_creating_for_testing()) std::this_thread::yield();
}

// A shell whose window builds can be held until released, and made to fail a number of times.
class GatedShell : public FakeShell {
 public:
  // Sets the gate before a build starts; a build that reaches create_webview_window while the gate
  // is set parks there until release.
  void hold() {
    std::lock_guard lock(m_);
    held_ = true;
  }
  // The flag is cleared under the lock before notify_all, so a parked build re-checks its
  // predicate, sees held_ false and proceeds instead of sleeping again.
  void release() {
    {
      std::lock_guard lock(m_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Blocks until a build is waiting at the gate.
  void wait_until_arrived() {
    std::unique_lock lock(m_);
    // Waits on the arrival count rather than on held_, so it also returns when the build entered
    // the override before this wait began.
    cv_.wait(lock, [&] { return arrived_ > 0; });
  }
  // Builds left to refuse after passing the gate; once it reaches zero, builds go through to
  // FakeShell.
  std::atomic<int> failures_left{0};

  Status create_webview_window(const WindowOptions& window, const ViewOptions& view) override {
    {
      std::unique_lock lock(m_);
      // One condition variable serves both directions: this wakes wait_until_arrived, and the same
      // variable later carries release's wake-up to this build.
      ++arrived_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
    }
    // A refused build never reaches FakeShell, so no window named settings is recorded for it.
    if (failures_left.load() > 0) {
      --failures_left;
      return make_error("WebView2 error: build refused");
    }
    return FakeShell::create_webview_window(window, view);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int arrived_ = 0;
};

// A fresh build records exactly two calls, create and focus. The window is 780 by 640 with a 660
// by 540 minimum, centred, and has no icon of its own even though the fixture sets a default icon.
// The view is a local-only page with no agent, script or handlers.
TEST(OpenSettings, BuildsTheWindowOnItsOwnThread) {
  auto& p = make_platform();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();

  EXPECT_THAT(p.shell.calls(), ElementsAre("create_webview_window settings", "post_window_request settings set_focus"));
  const auto* window = p.shell.window("settings");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->options.title, "设置 - vimbalaPlink");
  EXPECT_FALSE(window->options.icon.has_value());
  EXPECT_EQ(window->options.inner_size.width, 780);
  EXPECT_EQ(window->options.inner_size.height, 640);
  ASSERT_TRUE(window->options.min_inner_size.has_value());
  EXPECT_EQ(window->options.min_inner_size->width, 660);
  EXPECT_EQ(window->options.min_inner_size->height, 540);
  EXPECT_TRUE(window->options.centered);
  EXPECT_TRUE(window->focused);

  const auto* view = p.shell.view("settings");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->options.page, "settings.html");
  EXPECT_FALSE(view->options.user_agent.has_value());
  EXPECT_FALSE(view->options.zoom_control);
  EXPECT_EQ(view->options.pages, ViewPages::kLocalOnly);
  EXPECT_FALSE(view->options.init_script.has_value());
  EXPECT_FALSE(view->options.on_navigation || view->options.on_new_window || view->options.on_page_load);
}

// The gate makes the race repeatable: the first build is parked inside create_webview_window when
// the second request arrives, so a second build would show as a second create call.
TEST(OpenSettings, TwoQuickRequestsMakeOneWindow) {
  auto& p = make_platform<GatedShell>();
  p.shell.hold();
  ASSERT_TRUE(open_settings(p.app).ok());
  p.shell.wait_until_arrived();
  // The first build is under way and its window does not exist yet.
  ASSERT_TRUE(open_settings(p.app).ok());
  p.shell.release();
  wait_for_build();
  // calls_starting drops the focus request, leaving only window creations to count.
  EXPECT_THAT(testing::calls_starting(p.shell, "create_webview_window"), ElementsAre("create_webview_window settings"));

  // Once it exists, a request brings it forward instead of building another.
  p.shell.clear_calls();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  // An existing window gets unminimize, show and set_focus in that order, with no create.
  EXPECT_THAT(p.shell.calls(), ElementsAre("post_window_request settings unminimize",
                                           "post_window_request settings show", "post_window_request settings set_focus"));
}

TEST(OpenSettings, RestoresAMinimisedWindow) {
  auto& p = make_platform();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  auto* window = p.shell.window("settings");
  window->minimized = true;
  window->visible = false;
  window->focused = false;
  p.shell.fail("post_window_request settings unminimize");
  // The window already exists, so the state is checked right after open_settings, with no build to
  // wait for.
  ASSERT_TRUE(open_settings(p.app).ok());
  // The failed unminimize is dropped; show and focus still go out.
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);

  // A second platform checks that unminimize takes effect when it does not fail; make_platform
  // never frees platforms, so both stay valid.
  auto& q = make_platform();
  ASSERT_TRUE(open_settings(q.app).ok());
  wait_for_build();
  q.shell.window("settings")->minimized = true;
  ASSERT_TRUE(open_settings(q.app).ok());
  EXPECT_FALSE(q.shell.window("settings")->minimized);
}

// The log is written under the folder set as LocalAppData, which the test points at a temporary
// folder. Exactly one line is expected, and it ends with the failure message followed by the build
// error text from GatedShell.
TEST(OpenSettings, FailedBuildLogsOneLineAndTheNextRequestTriesAgain) {
  plink::testing::TempFolder folder("plink-settings-");
  const std::filesystem::path& home = folder.path();
  auto& p = make_platform<GatedShell>();
  p.os.set_known_folder(KnownFolder::kLocalAppData, home);
  // Only the first build is refused; the second passes through to FakeShell.
  p.shell.failures_left = 1;

  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  EXPECT_EQ(p.shell.window("settings"), nullptr);
  std::ifstream log(home / "com.tavrin.pc" / "logs" / "launcher.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], EndsWith("] 设置窗口创建失败: WebView2 error: build refused"));

  // The failure leaves no state behind: the next request builds again and this time gets a window.
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  EXPECT_NE(p.shell.window("settings"), nullptr);
}

// After user_closes removes the window, the next request takes the fresh-build path, with the same
// two calls and the default width of 780.
TEST(OpenSettings, ClosedWindowIsBuiltAfresh) {
  auto& p = make_platform();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  p.shell.user_closes(p.app, "settings");
  ASSERT_EQ(p.shell.window("settings"), nullptr);
  p.shell.clear_calls();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  EXPECT_THAT(p.shell.calls(), ElementsAre("create_webview_window settings", "post_window_request settings set_focus"));
  EXPECT_EQ(p.shell.window("settings")->options.inner_size.width, 780);
}

// Only a top-level window labelled settings counts as the settings window; a child view with that
// label inside main still leads to a new build, and main stays visible.
TEST(OpenSettings, ASettingsViewAmongOtherViewsIsNotTheSettingsWindow) {
  auto& p = make_platform();
  ASSERT_TRUE(p.shell.create_window({"main", "vimbalaPlink", std::nullopt, {1280, 800}, std::nullopt, true}).ok());
  ASSERT_TRUE(p.shell.add_child_view("main", testing::view_labelled("settings")).ok());
  ASSERT_TRUE(p.shell.add_child_view("main", testing::view_labelled("content")).ok());
  p.shell.clear_calls();
  ASSERT_TRUE(open_settings(p.app).ok());
  wait_for_build();
  EXPECT_THAT(p.shell.calls(), ElementsAre("create_webview_window settings", "post_window_request settings set_focus"));
  EXPECT_TRUE(p.shell.window("main")->visible);
}

}  // namespace
}  // namespace plink
