/*
 * Tests setup_app and on_main_window_event. Set-up creates the main window, reads its size and
 * scale, adds a sidebar view and a site content view, then builds the tray menu and icon, stopping
 * at the first failed step with that step's error. The event handler hides the main window instead
 * of closing it, lays the views out again on resize or scale change, and leaves other events and
 * windows alone. The fake shell logs every call as text, and SizedShell lets a test choose the
 * size and scale new windows report.
 */
#include "host/shell/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/shell/site_scripts.h"
#include "host/shell/user_agent.h"
#include "tests/shell/shell_fixture.h"

namespace plink {
namespace {

using ::testing::ElementsAre;
using testing::make_platform;

// A shell whose new windows report a chosen physical inner size and scale factor.
class SizedShell : public FakeShell {
 public:
  PhysicalSize inner{1280, 800};
  double scale = 1.0;
  // The chosen inner size and scale are applied only when creation succeeded, so a failed create
  // leaves no window to set them on.
  Status create_window(const WindowOptions& options) override {
    Status made = FakeShell::create_window(options);
    if (made) {
      window(options.label)->inner = inner;
      window(options.label)->scale = scale;
    }
    return made;
  }
};

TEST(SetupApp, BuildsWindowViewsAndTrayInOrder) {
  auto& p = make_platform();
  ASSERT_TRUE(setup_app(p.app).ok());

  // The size and scale are read between create_window and the first add_child_view because the
  // initial view geometry comes from them. The three tray items, the menu and the tray icon follow
  // the views.
  EXPECT_THAT(p.shell.calls(),
              ElementsAre("create_window main", "inner_size main", "scale_factor main",
                          "add_child_view main sidebar 0,0 200x800", "add_child_view main content 200,0 1080x800",
                          "create_menu_item tray_show", "create_menu_item tray_settings", "create_menu_item tray_quit",
                          "build_menu", "create_tray_icon main-tray"));

  const auto* main = p.shell.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->options.title, "vimbalaPlink");
  ASSERT_TRUE(main->options.icon.has_value());
  EXPECT_EQ(main->options.icon->rgba, p.context.default_window_icon->rgba);
  EXPECT_EQ(main->options.inner_size.width, 1280);
  EXPECT_EQ(main->options.inner_size.height, 800);
  ASSERT_TRUE(main->options.min_inner_size.has_value());
  EXPECT_EQ(main->options.min_inner_size->width, 960);
  EXPECT_EQ(main->options.min_inner_size->height, 600);
  EXPECT_TRUE(main->options.centered);

  const auto* sidebar = p.shell.view("sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(sidebar->window, "main");
  EXPECT_EQ(sidebar->options.page, "sidebar.html");
  // The sidebar gets no user agent, no zoom control, no init script and no navigation or load
  // hooks, and it is limited to local pages.
  EXPECT_FALSE(sidebar->options.user_agent.has_value());
  EXPECT_FALSE(sidebar->options.zoom_control);
  EXPECT_FALSE(sidebar->options.init_script.has_value());
  EXPECT_EQ(sidebar->options.pages, ViewPages::kLocalOnly);
  EXPECT_FALSE(sidebar->options.on_navigation || sidebar->options.on_new_window || sidebar->options.on_page_load);

  const auto* content = p.shell.view("content");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->window, "main");
  EXPECT_EQ(content->options.page, "index.html");
  // The content view's user agent is the one build_user_agent derives from the fake OS.
  EXPECT_EQ(content->options.user_agent, build_user_agent(p.os));
  EXPECT_TRUE(content->options.zoom_control);
  EXPECT_EQ(content->options.init_script, content_init_script());
  // The site's view keeps the engine's full settings and a process of its own.
  EXPECT_EQ(content->options.pages, ViewPages::kAny);
  EXPECT_TRUE(content->options.on_navigation && content->options.on_new_window && content->options.on_page_load);
}

// The start instant is process-wide: this runs in a child process of its own.
TEST(SetupAppDeathTest, RecordsWindowCreatedMsSinceStart) {
  // The child process sets the start instant two seconds in the past. The stored value must
  // therefore be at least 2000 ms and lie between the readings taken before and after setup_app.
  // Exit code 0 means every check held, and the stderr line must match "window_created_ms".
  EXPECT_EXIT(
      {
        init_start_instant(monotonic_now() - std::chrono::seconds(2));
        auto& p = make_platform();
        std::uint64_t before = elapsed_since_start_ms();
        bool set_up = setup_app(p.app).ok();
        std::uint64_t after = elapsed_since_start_ms();
        std::uint64_t stored = get_state<Metrics>(p.app).window_created_ms.load();
        std::fprintf(stderr, "window_created_ms %llu, between %llu and %llu\n", static_cast<unsigned long long>(stored),
                     static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
        std::_Exit(set_up && stored >= 2000 && stored >= before && stored <= after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "window_created_ms");
}

TEST(SetupApp, ViewGeometryFromTheNewWindow) {
  struct Case {
    const char* name;
    PhysicalSize inner;
    double scale;
    const char* fail;
    const char* sidebar;
    const char* content;
  };
  // 1920x1200 at scale 1.5 gives 200x800 and 1080x800. With the inner size unreadable, the views
  // get the same 1280x800 logical layout. With the scale unreadable, 1600x900 is taken as logical,
  // so content is 1400 wide.
  const Case cases[] = {
      {"scaled", {1920, 1200}, 1.5, nullptr, "add_child_view main sidebar 0,0 200x800",
       "add_child_view main content 200,0 1080x800"},
      {"narrow keeps the floor", {300, 500}, 1.0, nullptr, "add_child_view main sidebar 0,0 200x500",
       "add_child_view main content 200,0 200x500"},
      {"inner size unreadable", {1920, 1200}, 1.5, "inner_size", "add_child_view main sidebar 0,0 200x800",
       "add_child_view main content 200,0 1080x800"},
      {"scale unreadable counts as 1", {1600, 900}, 2.0, "scale_factor", "add_child_view main sidebar 0,0 200x900",
       "add_child_view main content 200,0 1400x900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& p = make_platform<SizedShell>();
    p.shell.inner = c.inner;
    p.shell.scale = c.scale;
    if (c.fail) p.shell.fail(c.fail);
    ASSERT_TRUE(setup_app(p.app).ok());
    EXPECT_THAT(testing::calls_starting(p.shell, "add_child_view"), ElementsAre(c.sidebar, c.content));
  }
}

TEST(SetupApp, WithoutIconFailsBeforeAnyWindow) {
  auto& p = make_platform();
  p.context.default_window_icon.reset();
  // Without a default window icon, set-up fails before making any shell call.
  Status done = setup_app(p.app);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "应用图标未配置");
  EXPECT_TRUE(p.shell.calls().empty());
}

TEST(SetupApp, FailedStepEndsSetupWithThePlatformError) {
  struct Case {
    const char* operation;
    const char* last_call;
  };
  // A failure at any step ends set-up there: the failing call is the last one logged and its error
  // text is returned unchanged. A tray_quit failure comes after the tray_show and tray_settings
  // items.
  const Case cases[] = {
      {"create_window main", "create_window main"},
      {"add_child_view main sidebar", "add_child_view main sidebar 0,0 200x800"},
      {"add_child_view main content", "add_child_view main content 200,0 1080x800"},
      {"create_menu_item tray_show", "create_menu_item tray_show"},
      {"create_menu_item tray_quit", "create_menu_item tray_quit"},
      {"build_menu", "build_menu"},
      {"create_tray_icon", "create_tray_icon main-tray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto& p = make_platform();
    p.shell.fail(c.operation, std::string("no ") + c.operation);
    Status done = setup_app(p.app);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), std::string("no ") + c.operation);
    ASSERT_FALSE(p.shell.calls().empty());
    EXPECT_EQ(p.shell.calls().back(), c.last_call);
  }
}

// A set-up main window with both views, the call log cleared.
template <class ShellType = FakeShell>
testing::Platform<ShellType>& after_setup() {
  auto& p = make_platform<ShellType>();
  // The listener sends the fake shell's window events, such as user_closes, through
  // on_main_window_event.
  p.app.window_listener = on_main_window_event;
  if (!setup_app(p.app).ok()) ADD_FAILURE() << "set-up failed";
  p.shell.clear_calls();
  return p;
}

TEST(SetupApp, TheStartupUpdateCheckWaitsForTheSitesPage) {
  auto& p = make_platform();
  // Before set-up there is no content view, so the wait returns false at once.
  EXPECT_FALSE(wait_for_site_page(p.app, std::chrono::milliseconds(0)));  // no set-up, nothing to wait for
  ASSERT_TRUE(setup_app(p.app).ok());
  const auto* content = p.shell.view("content");
  ASSERT_NE(content, nullptr);
  // The start page alone is not the site.
  content->options.on_page_load("content", PageLoadEvent::kStarted);
  content->options.on_page_load("content", PageLoadEvent::kFinished);
  EXPECT_FALSE(wait_for_site_page(p.app, std::chrono::milliseconds(1)));
  std::thread site([&] {
    content->options.on_page_load("content", PageLoadEvent::kStarted);
    content->options.on_page_load("content", PageLoadEvent::kFinished);
  });
  EXPECT_TRUE(wait_for_site_page(p.app, std::chrono::minutes(1)));
  site.join();
}

TEST(MainWindowEvent, CloseOfMainHidesAndKeepsIt) {
  auto& p = after_setup();
  // Even when the hide request fails, the close stays prevented and the window still exists.
  p.shell.fail("post_window_request main hide");
  p.shell.user_closes(p.app, "main");
  ASSERT_NE(p.shell.window("main"), nullptr);
  EXPECT_THAT(p.shell.calls(), ElementsAre("prevent_window_close main", "post_window_request main hide"));

  auto& q = after_setup();
  // After a normal close the main window is hidden, not destroyed, and its content view remains.
  q.shell.user_closes(q.app, "main");
  ASSERT_NE(q.shell.window("main"), nullptr);
  EXPECT_FALSE(q.shell.window("main")->visible);
  EXPECT_NE(q.shell.view("content"), nullptr);
}

TEST(MainWindowEvent, CloseOfAnotherWindowClosesIt) {
  auto& p = after_setup();
  ASSERT_TRUE(p.shell.create_webview_window({"settings", "设置", std::nullopt, {780, 640}, std::nullopt, true},
                                            testing::view_labelled("settings", "settings.html"))
                  .ok());
  p.shell.clear_calls();
  // Closing a window other than main is not prevented: the window is removed without any shell
  // call.
  p.shell.user_closes(p.app, "settings");
  EXPECT_EQ(p.shell.window("settings"), nullptr);
  EXPECT_TRUE(p.shell.calls().empty());
}

TEST(MainWindowEvent, ResizeLaysOutFromTheEventSize) {
  auto& p = after_setup();
  p.shell.window("main")->scale = 1.5;
  // A resize takes its size from the event, so inner_size is never read. The scale is still read
  // from the window.
  on_main_window_event(p.app, "main", {WindowEventKind::kResized, {1920, 1200}, 1.5});
  EXPECT_THAT(p.shell.calls(),
              ElementsAre("scale_factor main", "show_webview sidebar", "set_webview_position sidebar 0,0",
                          "set_webview_size sidebar 200x800", "set_webview_position content 200,0",
                          "set_webview_size content 1080x800"));
}

TEST(MainWindowEvent, ScaleChangeReadsTheCurrentSize) {
  auto& p = after_setup();
  p.shell.window("main")->inner = {1600, 1000};
  p.shell.window("main")->scale = 2.0;
  // A scale change ignores the 640x480 in the event and reads the inner size: 1600x1000 at 2.0
  // gives 800x500 logical, so content is 600x500.
  on_main_window_event(p.app, "main", {WindowEventKind::kScaleFactorChanged, {640, 480}, 2.0});
  EXPECT_THAT(p.shell.calls(),
              ElementsAre("inner_size main", "scale_factor main", "show_webview sidebar",
                          "set_webview_position sidebar 0,0", "set_webview_size sidebar 200x500",
                          "set_webview_position content 200,0", "set_webview_size content 600x500"));
}

TEST(MainWindowEvent, OtherEventsAndWindowsChangeNothing) {
  auto& p = after_setup();
  on_main_window_event(p.app, "main", {WindowEventKind::kMoved, {}, 1});
  on_main_window_event(p.app, "main", {WindowEventKind::kFocusChanged, {}, 1});
  on_main_window_event(p.app, "main", {WindowEventKind::kDestroyed, {}, 1});
  on_main_window_event(p.app, "settings", {WindowEventKind::kResized, {800, 600}, 1});
  on_main_window_event(p.app, "settings", {WindowEventKind::kCloseRequested, {}, 1});
  // "mainx" does not match, so the window label must be exactly "main".
  on_main_window_event(p.app, "mainx", {WindowEventKind::kCloseRequested, {}, 1});
  EXPECT_TRUE(p.shell.calls().empty());
}

}  // namespace
}  // namespace plink
