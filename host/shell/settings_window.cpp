/*
 * Opens the settings window, or brings an existing one forward. open_settings runs on the caller's
 * thread: if a window holding only the `settings` view exists, it posts unminimize, show and
 * focus. Otherwise the atomic flag admits one build thread. That thread builds a centred window
 * and view with fixed sizes and the local settings page. It then focuses the window or logs the
 * failure, and clears the flag so that a later open can build again.
 */
#include "host/shell/settings_window.h"

#include <atomic>
#include <string>

#include "host/contracts/app.h"
#include "host/shell/main_window.h"
#include "host/shell/run_log.h"

namespace plink {
namespace {

constexpr char kSettingsLabel[] = "settings";
constexpr LogicalSize kSettingsInnerSize{780, 640};
constexpr LogicalSize kSettingsMinInnerSize{660, 540};

// True from the decision to build until the build has ended; at most one build thread at a time.
std::atomic<bool> settings_window_creating{false};

// The window that holds the view `settings` and nothing else, if there is one.
std::optional<std::string> existing_settings_window(Shell& shell) {
  // A window that also holds any other view does not count, and open_settings then goes on to
  // build.
  if (!shell.has_webview(kSettingsLabel)) return std::nullopt;
  auto window = shell.window_of_view(kSettingsLabel);
  if (!window) return std::nullopt;
  for (const std::string& view : shell.views_of_window(*window)) {
    if (view != kSettingsLabel) return std::nullopt;
  }
  return window;
}

void settings_window_thread(App& app) { create_settings_window(app); }

}  // namespace

Status open_settings(App& app) {
  if (auto window = existing_settings_window(app.shell)) {
    (void)app.shell.post_window_request(*window, WindowRequest::kUnminimize);
    (void)app.shell.post_window_request(*window, WindowRequest::kShow);
    (void)app.shell.post_window_request(*window, WindowRequest::kSetFocus);
    return {};
  }
  // exchange returns the previous value: while a build is under way this call returns at once, so
  // repeated clicks start at most one build thread.
  if (settings_window_creating.exchange(true)) return {};
  // The thread keeps only a pointer, so app must outlive the build.
  App* self = &app;
  spawn_thread_or_stop([self] { settings_window_thread(*self); });
  return {};
}

void create_settings_window(App& app) {
  WindowOptions window;
  window.label = kSettingsLabel;
  window.title = "设置 - vimbalaPlink";
  window.inner_size = kSettingsInnerSize;
  window.min_inner_size = kSettingsMinInnerSize;
  window.centered = true;
  window.background = kPageBackground;
  ViewOptions view;
  view.label = kSettingsLabel;
  view.page = "settings.html";
  view.pages = ViewPages::kLocalOnly;
  view.size = kSettingsInnerSize;
  view.zoom_control = false;
  view.background = kPageBackground;

  if (auto built = app.shell.create_webview_window(window, view); !built) {
    log_line(app, "设置窗口创建失败: " + built.error());
  } else {
    (void)app.shell.post_window_request(kSettingsLabel, WindowRequest::kSetFocus);
  }
  // Cleared after success and failure alike; if it stayed set, every later open_settings would
  // return without building.
  settings_window_creating.exchange(false);
}

bool settings_window_creating_for_testing() { return settings_window_creating.load(); }

}  // namespace plink
