/*
 * Builds window `main` with a fixed-width sidebar view on the left and the content view beside it,
 * adds the tray, and starts the start-up update thread. ContentLoads counts the content view's
 * finished documents: note_content_page_finished raises the count on the main thread, and
 * wait_for_site_page blocks the update thread until the count reaches two. on_main_window_event
 * hides the window instead of closing it and passes size and scale changes to layout_webviews.
 */
#include "host/shell/main_window.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/shell/layout.h"
#include "host/shell/navigation_policy.h"
#include "host/shell/run_state.h"
#include "host/shell/site_scripts.h"
#include "host/shell/tray.h"
#include "host/shell/user_agent.h"

namespace plink {
namespace {

constexpr LogicalSize kMainInnerSize{1280, 800};
constexpr LogicalSize kMainMinInnerSize{960, 600};
// The content view's size when the window's inner size cannot be read at set-up.
constexpr LogicalSize kFallbackContentSize{1080, 800};

WindowOptions main_window_options(IconImage icon) {
  WindowOptions options;
  options.label = kMainWindow;
  options.title = kProductName;
  options.icon = std::move(icon);
  options.inner_size = kMainInnerSize;
  options.min_inner_size = kMainMinInnerSize;
  options.centered = true;
  options.background = kPageBackground;
  return options;
}

// Logical (content width, height) of the new window, or the fallback when its size is unreadable.
LogicalSize initial_content_size(Shell& shell) {
  auto inner = shell.inner_size(kMainWindow);
  if (!inner) return kFallbackContentSize;
  double s = scale_or_one(shell, kMainWindow);
  double w = inner->width / s;
  double h = inner->height / s;
  // Example: an inner size of 2560x1600 at scale 2 gives 1280x800 logical, so the content is
  // 1080x800; a 300-wide window still gets the 200 minimum width.
  return {std::max(w - kSidebarWidth, kMinContentWidth), h};
}

// The callbacks hold a raw App pointer, which stays valid because run_application never frees the
// App. The heal script is built once here and then copied into the navigation callback.
ViewOptions content_view_options(App& app, LogicalSize size, std::string user_agent) {
  App* self = &app;
  ViewOptions options;
  options.label = kContentView;
  options.page = "index.html";
  options.position = {kSidebarWidth, 0};
  options.size = size;
  options.user_agent = std::move(user_agent);
  options.zoom_control = true;
  options.background = kPageBackground;
  options.init_script = content_init_script();
  options.on_navigation = [self, heal = iframe_heal_script()](std::string_view url) {
    return on_content_navigation(*self, url, heal);
  };
  options.main_frame_sites = allowed_main_frame_sites();
  options.on_new_window = [self](std::string_view url) { on_content_new_window(*self, url); };
  options.on_page_load = [self](std::string_view view, PageLoadEvent event) {
    on_content_page_load(*self, view, event);
  };
  return options;
}

// Finished documents of `content`, for the start-up update thread.
struct ContentLoads {
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
};

}  // namespace

// Does nothing before setup_app has placed the counter. notify_all wakes the waiting update thread
// so it checks the count again.
void note_content_page_finished(App& app) {
  auto* loads = app.states.get<ContentLoads>();
  if (!loads) return;
  std::lock_guard lock(loads->mutex);
  ++loads->finished;
  loads->changed.notify_all();
}

bool wait_for_site_page(App& app, std::chrono::milliseconds limit) {
  auto* loads = app.states.get<ContentLoads>();
  if (!loads) return false;
  std::unique_lock lock(loads->mutex);
  // With the predicate, spurious wakeups are ignored, and a count that reached two before the wait
  // returns at once. The result is false only when the limit passes first.
  return loads->changed.wait_for(lock, limit, [loads] { return loads->finished >= 2; });
}

Status setup_app(App& app) {
  if (!app.context || !app.context->default_window_icon) return make_error("应用图标未配置");
  // The counter is placed before any view exists, so documents that finish during set-up are still
  // counted. A second call keeps the existing counter.
  if (!app.states.get<ContentLoads>()) app.states.place(std::make_unique<ContentLoads>());
  if (auto made = app.shell.create_window(main_window_options(*app.context->default_window_icon)); !made) return made;
  get_state<Metrics>(app).window_created_ms.store(elapsed_since_start_ms());

  // Both views take this height; the sidebar keeps kSidebarWidth and only the content width
  // follows the window.
  LogicalSize content_size = initial_content_size(app.shell);
  ViewOptions sidebar;
  sidebar.label = kSidebarView;
  sidebar.page = "sidebar.html";
  sidebar.pages = ViewPages::kLocalOnly;
  sidebar.position = {0, 0};
  sidebar.size = {kSidebarWidth, content_size.height};
  sidebar.background = kSidebarBackground;
  if (auto added = app.shell.add_child_view(kMainWindow, sidebar); !added) return added;

  std::string user_agent = build_user_agent(app.os);
  if (auto added = app.shell.add_child_view(kMainWindow, content_view_options(app, content_size, user_agent)); !added) {
    return added;
  }
  if (auto tray = build_tray(app); !tray) return tray;

  // The wait happens on the new thread, so set-up returns at once. When the wait times out, the
  // check still runs.
  if (const auto* check = app.states.get<StartupUpdateCheck>(); check && check->run) {
    App* self = &app;
    spawn_thread_or_stop([self, run = check->run] {
      (void)wait_for_site_page(*self, kStartupCheckWaitLimit);
      run(*self);
    });
  }
  return {};
}

void on_main_window_event(App& app, std::string_view window, const WindowEvent& event) {
  if (window != kMainWindow) return;
  switch (event.kind) {
    case WindowEventKind::kCloseRequested:
      // The program lives on in the tray.
      app.shell.prevent_window_close(window);
      (void)app.shell.post_window_request(window, WindowRequest::kHide);
      break;
    case WindowEventKind::kResized:
      layout_webviews(app, window, event.size);
      break;
    case WindowEventKind::kScaleFactorChanged:
      // The event's size may already be stale; read the current one.
      layout_webviews(app, window, std::nullopt);
      break;
    default:
      break;
  }
}

}  // namespace plink
