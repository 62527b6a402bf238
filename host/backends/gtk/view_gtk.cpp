// Web views: one WebKitWebView per view on a shared web context, with its own settings and content manager.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"
#include "host/config/local_origin.h"

namespace plink::gtk {
namespace {

// The zoom steps of the keyboard and the wheel.
constexpr std::array<double, 15> kZoomSteps{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// Moves the zoom to the neighbouring entry of kZoomSteps, or back to 1.0 when direction is 0. At
// either end of the table the level stays where it is, so 3.0 zoomed in stays 3.0 and 0.25 zoomed
// out stays 0.25.
void zoom_step(WebKitWebView* view, int direction) {
  const double now = webkit_web_view_get_zoom_level(view);
  double next = now;
  if (direction > 0) {
    // The small offset counts a level that sits on a step as that step. For example, 1.0 searches
    // past 1.000001 and lands on 1.1, while an off-table 1.05 also goes up to 1.1.
    auto it = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), now + 1e-6);
    if (it != kZoomSteps.end()) next = *it;
  } else if (direction < 0) {
    // Zooming out from 1.0 finds 1.0 itself and takes the entry before it, 0.9. An off-table 1.05
    // finds 1.1 and takes 1.0.
    auto it = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), now - 1e-6);
    if (it != kZoomSteps.begin()) next = *(it - 1);
  } else {
    next = 1.0;
  }
  webkit_web_view_set_zoom_level(view, next);
}

// WebKitGTK zooms only when the embedder does it: Ctrl+wheel and Ctrl+plus/minus/0, on views that allow it.
gboolean on_zoom_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  // Returning FALSE without Ctrl leaves the wheel to scroll the page as usual.
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  int direction = 0;
  if (event->direction == GDK_SCROLL_UP) direction = 1;
  if (event->direction == GDK_SCROLL_DOWN) direction = -1;
  // Smooth scrolling gives deltas instead of a direction: negative dy means scrolling up, which
  // zooms in. Sideways scrolling leaves direction at 0.
  if (event->direction == GDK_SCROLL_SMOOTH) {
    double dx = 0;
    double dy = 0;
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
    direction = dy < 0 ? 1 : dy > 0 ? -1 : 0;
  }
  if (direction == 0) return FALSE;
  zoom_step(WEBKIT_WEB_VIEW(widget), direction);
  // TRUE consumes the event so the page does not also scroll.
  return TRUE;
}

gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    // GDK_KEY_equal lets Ctrl with the unshifted plus key zoom in as well.
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      zoom_step(WEBKIT_WEB_VIEW(widget), 1);
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      zoom_step(WEBKIT_WEB_VIEW(widget), -1);
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      zoom_step(WEBKIT_WEB_VIEW(widget), 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Reads the label that build_view attaches to the widget. It returns an empty string for a widget
// that carries none.
std::string label_of(GtkWidget* view) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "plink-label"));
  return label ? label : "";
}

// Looks the view up by widget, so a widget whose record is gone is ignored.
void on_load_changed(WebKitWebView* widget, WebKitLoadEvent event, gpointer data) {
  GtkShell* shell = shell_of(data);
  ViewRecord* view = shell->view_of_widget(GTK_WIDGET(widget));
  if (!view) return;
  // The label and handler are copied so they stay valid even if a callback removes the view's
  // record.
  std::string label = view->label;
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_COMMITTED && shell->app()) drop_view_listeners(*shell->app(), label);
  if (!view->options.on_page_load) return;
  auto handler = view->options.on_page_load;
  if (event == WEBKIT_LOAD_STARTED) handler(label, PageLoadEvent::kStarted);
  // Only STARTED and FINISHED reach the handler; redirects and commits are not forwarded.
  if (event == WEBKIT_LOAD_FINISHED) handler(label, PageLoadEvent::kFinished);
}

std::filesystem::path app_folder(const char* base) { return std::filesystem::path(base) / kIdentifier; }

// The local pages draw a few buttons and never go back: software drawing and nothing cached or kept warm.
void lighten(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
}

}  // namespace

// Erases the record only when it still belongs to this widget. A widget destroyed after its label
// was reused, or after forget_window already dropped the record, leaves the map alone.
void on_view_destroyed(GtkWidget* widget, gpointer data) {
  GtkShell* shell = shell_of(data);
  std::string label = label_of(widget);
  auto it = shell->views_.find(label);
  if (it == shell->views_.end() || it->second->widget != widget) return;
  shell->views_.erase(it);
  if (shell->app()) drop_view_listeners(*shell->app(), label);
}

// Joins the page onto kLocalOrigin with exactly one slash when the page lacks one. "index.html"
// and "/index.html" give the same URL, and an empty page gives the origin plus "/".
std::string local_page_url(std::string_view page) {
  std::string url(kLocalOrigin);
  if (page.empty() || page.front() != '/') url += '/';
  url += page;
  return url;
}

// Created lazily on first use and then reused. Scheme and download handling are registered once,
// at creation.
WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  // Storage and cache persist across runs in the application's own folders.
  std::string data = app_folder(g_get_user_data_dir()).string();
  std::string cache = app_folder(g_get_user_cache_dir()).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The engine keeps cookies in memory unless told where to store them: the site's login would end with the run.
  std::string cookies = (std::filesystem::path(data) / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds the data manager from here on, so the reference from creation is released.
  g_object_unref(manager);
  register_local_scheme(context_);
  add_downloads(context_);
  return context_;
}

ViewRecord* GtkShell::find_view(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

// Any local-only view with a widget will do, since they all share one process. Records whose
// widget is not yet set are skipped, and nullptr makes the first local view start on
// web_context().
GtkWidget* GtkShell::local_pages_widget() {
  for (auto& [label, view] : views_) {
    if (view->options.pages == ViewPages::kLocalOnly && view->widget) return view->widget;
  }
  return nullptr;
}

// A label lookup plus a widget identity check: a stale widget that shares a label with a newer
// view maps to nullptr.
ViewRecord* GtkShell::view_of_widget(GtkWidget* widget) {
  ViewRecord* view = find_view(label_of(widget));
  return view && view->widget == widget ? view : nullptr;
}

// Runs on the main thread through on_main. A duplicate label or missing window fails before any
// GTK or WebKit object is created.
Status GtkShell::build_view(const std::string& window_label, const ViewOptions& options, bool fills_window) {
  WindowRecord* window = find_window(window_label);
  if (!window) return window_not_found(window_label);
  if (views_.count(options.label)) return Error{"a webview with label `" + options.label + "` already exists"};

  WebKitSettings* settings = webkit_settings_new();
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  if (options.pages == ViewPages::kLocalOnly) lighten(settings);
  // Views of the local pages share one web process; every other view gets its own.
  GtkWidget* related = options.pages == ViewPages::kLocalOnly ? local_pages_widget() : nullptr;

  auto record = std::make_unique<ViewRecord>();
  record->label = options.label;
  record->window = window_label;
  record->options = options;
  record->position = options.position;
  record->size = options.size;
  record->fills_window = fills_window;
  // Its own content manager ties every bridge message to this view.
  record->content = webkit_user_content_manager_new();
  // The reference is taken before the move. The unique_ptr keeps the record at the same address
  // inside views_.
  ViewRecord& view = *record;
  views_.emplace(options.label, std::move(record));
  // The bridge is added to the content manager before the widget exists, so it is in place for the
  // first load.
  add_bridge(view);
  // The script runs in the top frame only, at document start, on every load.
  if (options.init_script) {
    WebKitUserScript* script =
        webkit_user_script_new(options.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view.content, script);
    webkit_user_script_unref(script);
  }

  // Both branches end on the same web context: a related view shares its peer's process and
  // context, and otherwise web_context() is passed directly.
  GtkWidget* widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                        "user-content-manager", view.content, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings", settings,
                                        "user-content-manager", view.content, nullptr));
  // The web view now holds its own references. view.content stays a borrowed pointer that is valid
  // while the widget lives.
  g_object_unref(settings);
  g_object_unref(view.content);
  view.widget = widget;
  // The label is freed with the widget and is what label_of reads back.
  g_object_set_data_full(G_OBJECT(widget), "plink-label", g_strdup(options.label.c_str()), g_free);
  if (options.background) {
    // Byte channels scale to 0..1, so 255 gives 1.0 and 128 gives about 0.502. Alpha is always
    // opaque.
    const GdkRGBA colour{options.background->r / 255.0, options.background->g / 255.0, options.background->b / 255.0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &colour);
  }

  add_navigation(view);
  add_navigation_rules(view);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_view_destroyed), this);
  // The zoom handlers need no shell pointer, so they get null data.
  if (options.zoom_control) {
    g_signal_connect(widget, "scroll-event", G_CALLBACK(on_zoom_scroll), nullptr);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
  }

  if (fills_window) {
    // The window's own view follows the window: it replaces the overlay's empty main child.
    GtkWidget* old = gtk_bin_get_child(GTK_BIN(window->overlay));
    // If the old child was a window-filling view, its destroy handler removes that record.
    if (old) gtk_widget_destroy(old);
    gtk_container_add(GTK_CONTAINER(window->overlay), widget);
  } else {
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), widget);
  }
  gtk_widget_show(widget);
  // Loading starts only after the signals are connected, so the STARTED event reaches
  // on_load_changed.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(widget), local_page_url(options.page).c_str());
  return {};
}

Status GtkShell::add_child_view(std::string_view window, const ViewOptions& options) {
  // An empty result from on_main means the loop no longer runs the closure; the arguments are
  // copied into it.
  auto built = on_main([this, window = std::string(window), options] { return build_view(window, options, false); });
  if (!built) return Error{"the event loop is gone"};
  return *built;
}

bool GtkShell::has_webview(std::string_view label) {
  return on_main([this, label = std::string(label)] { return find_view(label) != nullptr; }).value_or(false);
}

std::optional<std::string> GtkShell::window_of_view(std::string_view view) {
  auto window = on_main([this, label = std::string(view)]() -> std::optional<std::string> {
    ViewRecord* record = find_view(label);
    if (!record) return std::nullopt;
    return record->window;
  });
  // Flattens the nested optional: a gone loop and an unknown view both give nullopt.
  return window ? *window : std::nullopt;
}

std::vector<std::string> GtkShell::views_of_window(std::string_view window) {
  auto views = on_main([this, label = std::string(window)] {
    std::vector<std::string> labels;
    for (auto& [name, view] : views_) {
      if (view->window == label) labels.push_back(name);
    }
    return labels;
  });
  return views ? *views : std::vector<std::string>{};
}

namespace {

// A request on one view, carried out on the main thread.
template <class F>
Status view_request(GtkShell& shell, std::string_view label, F f) {
  // The label is copied into the closure and looked up only when the request runs on the main
  // thread. A view removed in between yields view_not_found.
  return shell.request([&shell, label = std::string(label), f = std::move(f)]() -> Status {
    ViewRecord* view = shell.find_view(label);
    if (!view) return view_not_found(label);
    return f(*view);
  });
}

// Queuing a resize makes the overlay re-run get-child-position, which reads the new position and
// size. A filling view follows the window, so its stored values are ignored.
void reposition(ViewRecord& view) {
  if (!view.fills_window) gtk_widget_queue_resize(view.widget);
}

}  // namespace

Status GtkShell::show_webview(std::string_view view) {
  return view_request(*this, view, [](ViewRecord& v) -> Status {
    gtk_widget_show(v.widget);
    return {};
  });
}

Status GtkShell::hide_webview(std::string_view view) {
  return view_request(*this, view, [](ViewRecord& v) -> Status {
    gtk_widget_hide(v.widget);
    return {};
  });
}

Status GtkShell::set_webview_position(std::string_view view, LogicalPosition position) {
  return view_request(*this, view, [position](ViewRecord& v) -> Status {
    v.position = position;
    reposition(v);
    return {};
  });
}

Status GtkShell::set_webview_size(std::string_view view, LogicalSize size) {
  return view_request(*this, view, [size](ViewRecord& v) -> Status {
    v.size = size;
    reposition(v);
    return {};
  });
}

Status GtkShell::focus_webview(std::string_view view) {
  return view_request(*this, view, [](ViewRecord& v) -> Status {
    gtk_widget_grab_focus(v.widget);
    return {};
  });
}

Status GtkShell::eval_script(std::string_view view, std::string_view script) {
  return view_request(*this, view, [script = std::string(script)](ViewRecord& v) -> Status {
    // No callback is given, so the script's result and any error are not observed.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(v.widget), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Status GtkShell::navigate_webview(std::string_view view, std::string_view url) {
  return view_request(*this, view, [url = std::string(url)](ViewRecord& v) -> Status {
    // The URL is loaded as given, not passed through local_page_url.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v.widget), url.c_str());
    return {};
  });
}

Status GtkShell::clear_webview_data(std::string_view view) {
  return view_request(*this, view, [](ViewRecord& v) -> Status {
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(v.widget));
    // The outcome is not reported: the caller only needs the request delivered.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    return {};
  });
}

}  // namespace plink::gtk
