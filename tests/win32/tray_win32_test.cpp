/*
 * Creates a real tray icon with Win32Tray::add and drives its hidden window with messages sent
 * from this thread. It checks that icon clicks and menu commands reach the two callbacks in order.
 * SendMessageW runs the window procedure before it returns, so both vectors are filled before the
 * checks.
 */
#include "host/backends/win32/tray_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace plink {
namespace {

TEST(Win32Tray, AddsTheIconAndDeliversItsEventsAndMenu) {
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
  TrayOptions options;
  options.id = "main-tray";
  options.tooltip = "vimbalaPlink";
  options.icon = IconImage{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  options.menu_on_left_click = false;
  options.on_icon_event = [&](const TrayIconEvent& e) { icon_events.push_back(e); };
  options.on_menu_event = [&](std::string_view id) { menu_events.emplace_back(id); };
  auto tray = Win32Tray::add(options, {{"tray_show", "显示主界面"}, {"tray_settings", "设置"}, {"", ""},
                                       {"tray_quit", "退出"}});
  ASSERT_NE(tray, nullptr) << "Shell_NotifyIconW refused the icon";

  auto window = static_cast<HWND>(tray->window_for_testing());
  // wParam 1 and the mouse message in lParam imitate the shell's notification for the icon.
  SendMessageW(window, Win32Tray::callback_message(), 1, WM_LBUTTONDBLCLK);
  SendMessageW(window, Win32Tray::callback_message(), 1, WM_LBUTTONUP);
  // command_of maps a menu item index to its command id. Index 3 is the quit item after the
  // separator at index 2.
  SendMessageW(window, WM_COMMAND, Win32Tray::command_of(3), 0);
  SendMessageW(window, WM_COMMAND, Win32Tray::command_of(0), 0);

  ASSERT_EQ(icon_events.size(), 2u);
  EXPECT_EQ(icon_events[0].kind, TrayEventKind::kDoubleClick);
  EXPECT_EQ(icon_events[0].button, MouseButton::kLeft);
  EXPECT_EQ(icon_events[1].kind, TrayEventKind::kClick);
  EXPECT_EQ(icon_events[1].state, ButtonState::kUp);
  EXPECT_EQ(menu_events, (std::vector<std::string>{"tray_quit", "tray_show"}));
  // Destroying the tray removes the icon from the notification area.
  tray.reset();  // removes the icon
}

}  // namespace
}  // namespace plink
