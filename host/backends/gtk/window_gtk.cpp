// Top-level windows: a GtkWindow holding a GtkOverlay, whose overlay children are the views.
#include <cmath>
#include <cstdio>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"

namespace plink::gtk {
namespace {

// Accepts only tightly packed 8-bit RGBA. A 16x16 icon needs exactly 16*16*4 = 1024 bytes, and a
// zero side is rejected. Widening to size_t before multiplying keeps large sizes from overflowing.
Result<GdkPixbuf*> pixbuf_of(const IconImage& icon) {
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
    return Error{"invalid icon: " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " needs " +
                 std::to_string(expected) + " bytes of RGBA, got " + std::to_string(icon.rgba.size())};
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // The row stride is width*4 with no padding, matching the packed check above. The pixbuf keeps
  // its own reference to the bytes, so the local one is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string label_of(GtkWidget* window) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "plink-label"));
  return label ? label : "";
}

// The theme's window background is light; a provider of the widget's own replaces it on that widget alone.
void paint_background(GtkWidget* widget, const Rgb& colour) {
  // The rule with six hex digits fits well inside 96 bytes. For example, r=255, g=128, b=0 becomes
  // #ff8000.
  char css[96];
  std::snprintf(css, sizeof css, "* { background-color: #%02x%02x%02x; background-image: none; }", colour.r, colour.g,
                colour.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps the provider, so the creation reference is dropped.
  g_object_unref(provider);
}

// Multiplies the logical size by the integer scale, so 800x600 at scale 2 gives 1600x1200.
// Negative products clamp to 0 before the unsigned cast.
PhysicalSize physical_size(GtkWidget* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window);
  return {static_cast<std::uint32_t>(std::max(0, width * scale)), static_cast<std::uint32_t>(std::max(0, height * scale))};
}

// Emits only on change, comparing against the last stored size and origin. Returning FALSE lets
// GTK's own configure handling continue.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  GtkShell* shell = shell_of(data);
  WindowRecord* record = shell->find_window(label_of(widget));
  if (!record) return FALSE;
  const auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(widget));
  PhysicalSize size{static_cast<std::uint32_t>(event->width) * scale, static_cast<std::uint32_t>(event->height) * scale};
  const bool resized = size.width != record->last_size.width || size.height != record->last_size.height;
  const bool moved = event->x != record->last_x || event->y != record->last_y;
  record->last_size = size;
  record->last_x = event->x;
  record->last_y = event->y;
  // The label is copied so it stays valid if the listener removes this window's record.
  std::string label = record->label;
  if (resized) shell->emit_window_event(label, WindowEvent{WindowEventKind::kResized, size, 1});
  if (moved) shell->emit_window_event(label, WindowEvent{WindowEventKind::kMoved, {}, 1});
  return FALSE;
}

// last_scale starts at the scale read in build_window, so only real changes emit. The event
// carries the size re-read at the new scale.
void on_scale_changed(GtkWidget* widget, GParamSpec*, gpointer data) {
  GtkShell* shell = shell_of(data);
  WindowRecord* record = shell->find_window(label_of(widget));
  if (!record) return;
  const double scale = gtk_widget_get_scale_factor(widget);
  if (scale == record->last_scale) return;
  record->last_scale = scale;
  PhysicalSize size = physical_size(widget);
  record->last_size = size;
  shell->emit_window_event(record->label,
                           WindowEvent{WindowEventKind::kScaleFactorChanged, size, scale});
}

gboolean on_focus_change(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Focus in and focus out send the same event kind with no payload telling them apart. FALSE lets
  // GTK's default focus handling run.
  shell_of(data)->emit_window_event(label_of(widget), WindowEvent{WindowEventKind::kFocusChanged, {}, 1});
  return FALSE;
}

// The overlay places each child view at the rectangle last set for it; nothing resizes them automatically.
gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
  ViewRecord* view = shell_of(data)->view_of_widget(child);
  if (!view) return FALSE;
  allocation->x = static_cast<int>(std::lround(view->position.x));
  allocation->y = static_cast<int>(std::lround(view->position.y));
  allocation->width = static_cast<int>(std::lround(std::max(1.0, view->size.width)));
  allocation->height = static_cast<int>(std::lround(std::max(1.0, view->size.height)));
  return TRUE;
}

}  // namespace

// The flag is cleared, then the listener may set it through prevent_window_close. The record is
// looked up again because the listener may have removed the window. TRUE keeps the window open.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  GtkShell* shell = shell_of(data);
  std::string label = label_of(widget);
  WindowRecord* record = shell->find_window(label);
  if (!record) return FALSE;
  record->close_prevented = false;
  shell->emit_window_event(label, WindowEvent{WindowEventKind::kCloseRequested, {}, 1});
  record = shell->find_window(label);
  return record && record->close_prevented ? TRUE : FALSE;
}

// The label is read before forget_window removes the records. The Destroyed event goes out
// afterwards, so the listener already sees the window and its views gone.
void on_window_destroyed(GtkWidget* widget, gpointer data) {
  GtkShell* shell = shell_of(data);
  std::string label = label_of(widget);
  shell->forget_window(widget);
  shell->emit_window_event(label, WindowEvent{WindowEventKind::kDestroyed, {}, 1});
}

WindowRecord* GtkShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::emit_window_event(const std::string& window, const WindowEvent& event) {
  // Events are dropped after cleanup, with no listener, or for a widget without a label.
  if (cleaned_up_ || !app_ || !app_->window_listener || window.empty()) return;
  app_->window_listener(*app_, window, event);
}

// Ignores a widget whose label now belongs to another window. Labels are collected first because
// erasing from views_ while iterating it would invalidate the loop.
void GtkShell::forget_window(GtkWidget* window) {
  auto it = windows_.find(label_of(window));
  if (it == windows_.end() || it->second->window != window) return;
  std::vector<std::string> gone;
  for (auto& [label, view] : views_) {
    if (view->window == it->first) gone.push_back(label);
  }
  for (const std::string& label : gone) {
    views_.erase(label);
    if (app_) drop_view_listeners(*app_, label);
  }
  windows_.erase(it);
}

Status GtkShell::build_window(const WindowOptions& options) {
  if (windows_.count(options.label)) return Error{"a window with label `" + options.label + "` already exists"};
  std::optional<IconImage> icon = options.icon;
  // With no icon of its own, the window takes the context's default. An invalid icon fails before
  // any widget is made.
  if (!icon && app_ && app_->context) icon = app_->context->default_window_icon;
  GdkPixbuf* pixbuf = nullptr;
  if (icon) {
    auto converted = pixbuf_of(*icon);
    if (!converted) return converted.failure();
    pixbuf = converted.value();
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data_full(G_OBJECT(window), "plink-label", g_strdup(options.label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  if (pixbuf) {
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    // The window keeps its own reference to the icon, so the converted one is released.
    g_object_unref(pixbuf);
  }
  // The logical size is rounded, so 800.4 becomes 800.
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(options.inner_size.width)),
                              static_cast<int>(std::lround(options.inner_size.height)));
  if (options.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(options.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(options.min_inner_size->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* overlay = gtk_overlay_new();
  // The overlay's main child only gives it a size; the views lie over it.
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Child views are placed only through on_child_position, from the rectangles stored in their
  // records.
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  if (options.background) {
    // Both the window and the overlay are painted, since each would otherwise draw the theme
    // background.
    paint_background(window, *options.background);
    paint_background(overlay, *options.background);
  }

  auto record = std::make_unique<WindowRecord>();
  record->label = options.label;
  record->window = window;
  record->overlay = overlay;
  record->last_scale = gtk_widget_get_scale_factor(window);
  // The record is stored before the signals are connected and the window is shown. Handlers fired
  // by showing therefore find it.
  windows_.emplace(options.label, std::move(record));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  gtk_widget_show_all(window);
  return {};
}

Status GtkShell::create_window(const WindowOptions& options) {
  auto built = on_main([this, options] { return build_window(options); });
  if (!built) return Error{"the event loop is gone"};
  return *built;
}

// Both steps run in one main-thread closure, so no other request sees the window without its view.
Status GtkShell::create_webview_window(const WindowOptions& window, const ViewOptions& view) {
  // Off the main thread this blocks until the event loop has built the window.
  auto built = on_main([this, window, view]() -> Status {
    if (auto made = build_window(window); !made) return made;
    if (auto added = build_view(window.label, view, true); !added) {
      // The window was just built, so the lookup succeeds. Destroying it runs on_window_destroyed,
      // which drops the record and emits Destroyed before the view's error is returned.
      gtk_widget_destroy(find_window(window.label)->window);
      return added;
    }
    return {};
  });
  if (!built) return Error{"the event loop is gone"};
  return *built;
}

bool GtkShell::has_window(std::string_view label) {
  return on_main([this, label = std::string(label)] { return find_window(label) != nullptr; }).value_or(false);
}

Result<PhysicalSize> GtkShell::inner_size(std::string_view window) {
  auto size = on_main([this, label = std::string(window)]() -> Result<PhysicalSize> {
    WindowRecord* record = find_window(label);
    if (!record) return window_not_found(label);
    return physical_size(record->window);
  });
  if (!size) return Error{"the event loop is gone"};
  return *size;
}

Result<double> GtkShell::scale_factor(std::string_view window) {
  auto scale = on_main([this, label = std::string(window)]() -> Result<double> {
    WindowRecord* record = find_window(label);
    if (!record) return window_not_found(label);
    return static_cast<double>(gtk_widget_get_scale_factor(record->window));
  });
  if (!scale) return Error{"the event loop is gone"};
  return *scale;
}

// The lookup happens when the request runs, so a window closed in between yields window_not_found.
Status GtkShell::post_window_request(std::string_view window, WindowRequest request_kind) {
  return request([this, label = std::string(window), request_kind]() -> Status {
    WindowRecord* record = find_window(label);
    if (!record) return window_not_found(label);
    GtkWindow* w = GTK_WINDOW(record->window);
    switch (request_kind) {
      case WindowRequest::kShow: gtk_widget_show(record->window); break;
      case WindowRequest::kHide: gtk_widget_hide(record->window); break;
      case WindowRequest::kUnminimize: gtk_window_deiconify(w); break;
      case WindowRequest::kSetFocus: gtk_window_present(w); break;
      case WindowRequest::kFullscreenOn:
        // Records what was last requested, separately from what the window manager does.
        record->fullscreen_requested = true;
        gtk_window_fullscreen(w);
        break;
      case WindowRequest::kFullscreenOff:
        record->fullscreen_requested = false;
        gtk_window_unfullscreen(w);
        break;
    }
    return {};
  });
}

// Sets the flag that on_delete reads right after the listener returns.
void GtkShell::prevent_window_close(std::string_view window) {
  // Only meaningful inside the listener, which runs on the main thread.
  if (!is_main_thread()) return;
  if (WindowRecord* record = find_window(window)) record->close_prevented = true;
}

}  // namespace plink::gtk
