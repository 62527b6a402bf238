/*
 * Builds the tray icon with a menu of show, settings and quit, with a separator before quit, and
 * routes the tray's events. Menu ids go to on_tray_menu_event, a left double click on the icon
 * calls show_main_window, and a later launch's hand-over does the same through on_second_instance.
 * The callbacks capture a pointer to app, so app must outlive the tray.
 */
#include "host/shell/tray.h"

#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/shell/main_window.h"
#include "host/shell/settings_window.h"

namespace plink {

Status build_tray(App& app) {
  Shell& shell = app.shell;
  std::vector<MenuEntry> entries;
  auto show = shell.create_menu_item({kTrayShow, "显示主界面", true, std::nullopt});
  // Each step returns the platform's failure at once, so the items after the failing one are never
  // created.
  if (!show) return show.failure();
  entries.push_back({false, *show});
  auto settings = shell.create_menu_item({kTraySettings, "设置", true, std::nullopt});
  if (!settings) return settings.failure();
  entries.push_back({false, *settings});
  entries.push_back({true, 0});
  auto quit = shell.create_menu_item({kTrayQuit, "退出", true, std::nullopt});
  if (!quit) return quit.failure();
  entries.push_back({false, *quit});
  auto menu = shell.build_menu(entries);
  if (!menu) return menu.failure();

  App* self = &app;
  TrayOptions options;
  options.id = kTrayId;
  options.tooltip = kProductName;
  // Without a context or a default window icon, no icon is set in the options.
  if (app.context && app.context->default_window_icon) options.icon = *app.context->default_window_icon;
  options.menu = *menu;
  // With left clicks not opening the menu, the left double click stays free for showing the main
  // window.
  options.menu_on_left_click = false;
  options.on_menu_event = [self](std::string_view id) { on_tray_menu_event(*self, id); };
  options.on_icon_event = [self](const TrayIconEvent& event) { on_tray_icon_event(*self, event); };
  return shell.create_tray_icon(options);
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
  // The right-button menu is the tray's own business; only a left double click acts here.
  if (event.kind == TrayEventKind::kDoubleClick && event.button == MouseButton::kLeft) show_main_window(app);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == kTrayShow) {
    show_main_window(app);
  } else if (item_id == kTraySettings) {
    (void)open_settings(app);
  } else if (item_id == kTrayQuit) {
    exit_app(app, 0);
  }
}

void show_main_window(App& app) {
  // When no main window exists, nothing is posted.
  if (!app.shell.has_window(kMainWindow)) return;
  // Each request's failure is dropped; the next is still sent.
  (void)app.shell.post_window_request(kMainWindow, WindowRequest::kShow);
  (void)app.shell.post_window_request(kMainWindow, WindowRequest::kUnminimize);
  (void)app.shell.post_window_request(kMainWindow, WindowRequest::kSetFocus);
}

void on_second_instance(App& app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace plink
