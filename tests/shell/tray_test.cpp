/*
 * Tests build_tray and the handlers it installs on the fake shell. with_tray makes a platform with
 * a main window and a built tray, then clears the call log, so each test sees only the calls its
 * own event causes. The tests cover the menu and icon as built, that a failing build step stops
 * the build with its error, and which icon events and menu ids act. They also check that
 * show_main_window keeps going past failed requests, the quit path when the exit request cannot be
 * posted, and that a second instance only shows the main window.
 */
#include "host/shell/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/shell/settings_window.h"
#include "tests/shell/shell_fixture.h"

namespace plink {
namespace {

using ::testing::ElementsAre;
using testing::make_platform;

// The result of create_window is ignored, and a failed tray build only records a test failure, so
// the caller always gets a platform back; clear_calls makes an empty log the baseline.
testing::Platform<>& with_tray() {
  auto& p = make_platform();
  (void)p.shell.create_window({"main", "vimbalaPlink", std::nullopt, {1280, 800}, std::nullopt, true});
  if (!build_tray(p.app).ok()) ADD_FAILURE() << "tray build failed";
  p.shell.clear_calls();
  return p;
}

// Three create_menu_item calls yield four items: the separator, with an empty id and text "-", has
// no create call of its own. The tray icon reuses the pixels of the context's default window icon.
TEST(BuildTray, MenuAndIconAsBuilt) {
  auto& p = make_platform();
  ASSERT_TRUE(build_tray(p.app).ok());
  EXPECT_THAT(p.shell.calls(), ElementsAre("create_menu_item tray_show", "create_menu_item tray_settings",
                                           "create_menu_item tray_quit", "build_menu", "create_tray_icon main-tray"));
  auto tray = p.shell.tray();
  ASSERT_TRUE(tray.has_value());
  ASSERT_EQ(tray->items.size(), 4u);
  const std::pair<std::string, std::string> expected[] = {
      {"tray_show", "显示主界面"}, {"tray_settings", "设置"}, {"", "-"}, {"tray_quit", "退出"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tray->items[i].id, expected[i].first);
    EXPECT_EQ(tray->items[i].text, expected[i].second);
    EXPECT_TRUE(tray->items[i].enabled);
    EXPECT_FALSE(tray->items[i].accelerator.has_value());
  }
  EXPECT_EQ(tray->options.id, "main-tray");
  EXPECT_EQ(tray->options.tooltip, "vimbalaPlink");
  EXPECT_FALSE(tray->options.menu_on_left_click);
  ASSERT_TRUE(tray->options.icon.has_value());
  EXPECT_EQ(tray->options.icon->rgba, p.context.default_window_icon->rgba);
  EXPECT_TRUE(tray->options.on_menu_event && tray->options.on_icon_event);
}

// Each step is made to fail on a fresh platform. The build returns that step's error text
// unchanged, records no tray, and makes the failing step its last call, so no later step ran.
TEST(BuildTray, FailureEndsTheBuildWithItsError) {
  const char* steps[] = {"create_menu_item tray_show", "create_menu_item tray_settings", "create_menu_item tray_quit",
                         "build_menu", "create_tray_icon"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    auto& p = make_platform();
    p.shell.fail(step, std::string("failed: ") + step);
    Status built = build_tray(p.app);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), std::string("failed: ") + step);
    EXPECT_FALSE(p.shell.tray().has_value());
    // rfind at position 0 is a prefix test, needed because create_tray_icon is logged with its id
    // after the name.
    EXPECT_EQ(p.shell.calls().back().rfind(step, 0), 0u);
  }
}

// Only a double click of the left button shows the window. Double clicks of other buttons, plain
// clicks in either button state, and enter, move and leave do nothing, and doing nothing also
// means no shell call at all.
TEST(TrayIconEvent, OnlyALeftDoubleClickShowsTheWindow) {
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left double click", {TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp}, true},
      {"left down", {TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown}, false},
      {"left up", {TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp}, false},
      {"right up", {TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp}, false},
      {"right double click", {TrayEventKind::kDoubleClick, MouseButton::kRight, ButtonState::kUp}, false},
      {"middle double click", {TrayEventKind::kDoubleClick, MouseButton::kMiddle, ButtonState::kUp}, false},
      {"enter", {TrayEventKind::kEnter, MouseButton::kLeft, ButtonState::kUp}, false},
      {"move", {TrayEventKind::kMove, MouseButton::kLeft, ButtonState::kUp}, false},
      {"leave", {TrayEventKind::kLeave, MouseButton::kLeft, ButtonState::kUp}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& p = with_tray();
    p.shell.window("main")->visible = false;
    p.shell.tray()->options.on_icon_event(c.event);
    EXPECT_EQ(p.shell.window("main")->visible, c.shows);
    EXPECT_EQ(p.shell.calls().empty(), !c.shows);
  }
}

// Requests go out as show, unminimize, set_focus. With show and unminimize failing, all three are
// still sent and focus still lands. Without a main window nothing is sent.
TEST(ShowMainWindow, ShowsRestoresAndFocusesEvenWhenARequestFails) {
  auto& p = with_tray();
  auto* main = p.shell.window("main");
  main->visible = false;
  main->minimized = true;
  show_main_window(p.app);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_THAT(p.shell.calls(), ElementsAre("post_window_request main show", "post_window_request main unminimize",
                                           "post_window_request main set_focus"));

  auto& q = with_tray();
  q.shell.fail("post_window_request main show");
  q.shell.fail("post_window_request main unminimize");
  q.shell.window("main")->focused = false;
  show_main_window(q.app);
  EXPECT_EQ(q.shell.calls().size(), 3u);
  EXPECT_TRUE(q.shell.window("main")->focused);

  auto& none = make_platform();
  show_main_window(none.app);
  EXPECT_TRUE(none.shell.calls().empty());
}

// Ids match exactly and case-sensitively: upper case, a trailing space, a prefix, an empty id and
// an unknown id each send nothing.
TEST(TrayMenuEvent, ItemsByExactId) {
  auto& p = with_tray();
  p.shell.window("main")->visible = false;
  p.shell.tray()->options.on_menu_event("tray_show");
  EXPECT_TRUE(p.shell.window("main")->visible);

  auto& q = with_tray();
  for (const char* id : {"TRAY_SHOW", "tray_show ", "tray", "", "tray_exit"}) q.shell.tray()->options.on_menu_event(id);
  EXPECT_TRUE(q.shell.calls().empty());

  auto& r = with_tray();
  r.shell.tray()->options.on_menu_event("tray_settings");
  while (settings_window_creating_for_testing()) std::this_thread::yield();
  EXPECT_NE(r.shell.window("settings"), nullptr);
}

// Quit requests exit with code 0. When posting that request fails, pre-exit cleanup runs and the
// fake process exit is thrown, so the handler never returns normally, and the code is still 0.
TEST(TrayMenuEvent, QuitExitsWithZero) {
  auto& p = with_tray();
  p.shell.tray()->options.on_menu_event("tray_quit");
  EXPECT_EQ(p.shell.exit_code(), 0);

  // When the exit request cannot be posted, the process ends at once, still with 0.
  auto& q = with_tray();
  q.shell.fail("request_exit");
  try {
    q.shell.tray()->options.on_menu_event("tray_quit");
    ADD_FAILURE() << "process did not exit";
  } catch (const FakeProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_THAT(q.shell.calls(), ElementsAre("request_exit 0", "run_pre_exit_cleanup"));
}

// The arguments and working folder are ignored; the same three requests as show_main_window go
// out.
TEST(SecondInstance, ShowsTheMainWindowWhateverTheArguments) {
  auto& p = with_tray();
  p.shell.window("main")->visible = false;
  p.shell.window("main")->minimized = true;
  on_second_instance(p.app, {"vimbalaplink", "--settings", "https://elsewhere.example/"}, "/tmp");
  EXPECT_TRUE(p.shell.window("main")->visible);
  EXPECT_FALSE(p.shell.window("main")->minimized);
  EXPECT_THAT(p.shell.calls(), ElementsAre("post_window_request main show", "post_window_request main unminimize",
                                           "post_window_request main set_focus"));
}

}  // namespace
}  // namespace plink
