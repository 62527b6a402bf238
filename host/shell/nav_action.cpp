/*
 * Turns action words into navigation steps on the content view, the settings window, quitting or
 * immersive mode. toggle_immersive keeps four things in step: the shared Immersive flag, the
 * window's fullscreen request, the view layout and the page marks.
 */
#include "host/shell/nav_action.h"

#include <string>

#include "host/contracts/app.h"
#include "host/lib/url/url.h"
#include "host/shell/immersive_scripts.h"
#include "host/shell/layout.h"
#include "host/shell/run_state.h"
#include "host/shell/settings_window.h"
#include "plink_build_config.h"

namespace plink {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kContent = "content";

Status go_home(App& app) {
  if (!app.shell.has_webview(kContent)) return Error{"内容视图不存在"};
  // The home URL is rebuilt from the build's site domain on each call and parsed first, so a
  // malformed domain comes back as an error instead of being loaded.
  auto root = url::parse_url(std::string("https://") + build::kSiteDomain + "/");
  if (!root) return Error{"URL 解析失败: " + root.error()};
  return app.shell.navigate_webview(kContent, root->href());
}

// The history scripts act in the page; without the view there is nothing to step.
Status run_in_content(App& app, std::string_view script) {
  if (!app.shell.has_webview(kContent)) return {};
  return app.shell.eval_script(kContent, script);
}

}  // namespace

Status toggle_immersive(App& app) {
  if (!app.shell.has_window(kMain)) return Error{"主窗口不存在"};
  // The flag flips before the request is posted, so the layout below already reads the new mode.
  // If posting fails, the old value is restored, so the flag never disagrees with the window.
  auto& immersive = get_state<Immersive>(app);
  bool old_mode = immersive.on.load();
  bool new_mode = !old_mode;
  immersive.on.store(new_mode);
  auto request = new_mode ? WindowRequest::kFullscreenOn : WindowRequest::kFullscreenOff;
  if (auto posted = app.shell.post_window_request(kMain, request); !posted) {
    immersive.on.store(old_mode);
    return posted;
  }
  layout_webviews(app, kMain, std::nullopt);
  if (!app.shell.has_webview(kContent)) return {};
  // The window is already in the new mode; stale page marks are put right by the next finished load.
  (void)app.shell.eval_script(kContent, new_mode ? immersive_on_script() : immersive_off_script());
  (void)app.shell.focus_webview(kContent);
  return {};
}

Status nav_action(App& app, std::string_view action) {
  if (action == "home") return go_home(app);
  if (action == "back") return run_in_content(app, "history.back()");
  if (action == "forward") return run_in_content(app, "history.forward()");
  if (action == "reload") return run_in_content(app, "location.reload()");
  // esc only leaves immersive mode; outside it, esc succeeds and does nothing. fullscreen toggles
  // in both directions.
  if (action == "esc") return get_state<Immersive>(app).on.load() ? toggle_immersive(app) : Status{};
  if (action == "fullscreen") return toggle_immersive(app);
  if (action == "settings") return open_settings(app);
  if (action == "quit") {
    exit_app(app, 0);
    return {};
  }
  return Error{"不支持的操作: " + std::string(action)};
}

}  // namespace plink
