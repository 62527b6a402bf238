#include "host/shell/layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/contracts/app.h"
#include "host/shell/main_window.h"
#include "host/shell/run_state.h"

namespace plink {

double scale_or_one(Shell& shell, std::string_view window) {
  auto scale = shell.scale_factor(window);
  // The platform never reports a non-positive scale; should one come, lay out unscaled.
  if (!scale || !(std::isfinite(*scale) && *scale > 0)) return 1.0;
  return *scale;
}

void layout_webviews(App& app, std::string_view window, std::optional<PhysicalSize> size) {
  // Off the main thread the window's size is not yet what the requests queued before this one (full screen
  // above all) will make it, and view sizes queued from it could land after a newer resize. The rule takes its
  // turn on the main thread instead and reads the size there.
  if (!app.shell.is_main_thread()) {
    (void)app.shell.post_to_main([&app, label = std::string(window)] { layout_webviews(app, label, std::nullopt); });
    return;
  }
  PhysicalSize physical;
  if (size) {
    physical = *size;
  } else {
    auto read = app.shell.inner_size(window);
    if (!read) return;
    physical = *read;
  }
  double s = scale_or_one(app.shell, window);
  double w = physical.width / s;
  double h = physical.height / s;
  // A minimised window reports 0 x 0; leave the views where they are.
  if (w < 1 || h < 1) return;

  bool immersive = get_state<Immersive>(app).on.load();
  Shell& shell = app.shell;
  // Failures of single view operations are dropped: the next one still runs.
  if (shell.has_webview(kSidebarView)) {
    if (immersive) {
      (void)shell.hide_webview(kSidebarView);
    } else {
      (void)shell.show_webview(kSidebarView);
      (void)shell.set_webview_position(kSidebarView, {0, 0});
      (void)shell.set_webview_size(kSidebarView, {kSidebarWidth, h});
    }
  }
  if (!shell.has_webview(kContentView)) return;
  if (immersive) {
    (void)shell.set_webview_position(kContentView, {0, 0});
    (void)shell.set_webview_size(kContentView, {std::max(w, kMinContentWidth), h});
  } else {
    (void)shell.set_webview_position(kContentView, {kSidebarWidth, 0});
    (void)shell.set_webview_size(kContentView, {std::max(w - kSidebarWidth, kMinContentWidth), h});
  }
}

}  // namespace plink
