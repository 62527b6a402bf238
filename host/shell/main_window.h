// The set-up step (window `main`, its two views, the tray, the start-up update thread) and the
// listener of window events. Both run on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "host/contracts/shell.h"
#include "host/lib/result.h"

namespace plink {

struct App;

inline constexpr char kMainWindow[] = "main";
inline constexpr char kSidebarView[] = "sidebar";
inline constexpr char kContentView[] = "content";
inline constexpr double kSidebarWidth = 200;
inline constexpr double kMinContentWidth = 200;
// The local pages' own backgrounds (sidebar.css, styles.css), painted by the window and the views before any
// page has: the client never shows a light frame.
inline constexpr Rgb kSidebarBackground{0x17, 0x17, 0x1c};
inline constexpr Rgb kPageBackground{0x00, 0x00, 0x00};

// The start-up update check, handed down at start-up (it lives above the shell); none: no check.
struct StartupUpdateCheck {
  std::function<void(App& app)> run;
};

// Fails with "应用图标未配置" or the platform's error of a failed window, view, menu or tray step.
Status setup_app(App& app);
void on_main_window_event(App& app, std::string_view window, const WindowEvent& event);

// The start-up update check keeps off the path to the site's page: its thread waits until `content` has
// finished its second document (the site, once the start page let it in), at most this long.
inline constexpr auto kStartupCheckWaitLimit = std::chrono::seconds(10);
// Main thread: a document of `content` finished loading.
void note_content_page_finished(App& app);
// Any thread but the main one: true once `content` finished its second document, false after `limit`
// (or at once when set-up did not run).
bool wait_for_site_page(App& app, std::chrono::milliseconds limit);

}  // namespace plink
