// The tray: an indicator over D-Bus when a tray host listens, else a GtkStatusIcon (which also has the double click).
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"

namespace plink::gtk {

namespace {

// Heap-allocated for each item's activate handler and freed by that handler's destroy notify; it
// holds the handle rather than the record, so activation looks the record up again.
struct ItemTarget {
  GtkShell* shell;
  MenuItemHandle item;
};

// GDK numbers buttons 1 left, 2 middle, 3 right; any other number, such as 8, is reported as left.
MouseButton button_of(guint button) {
  if (button == 3) return MouseButton::kRight;
  if (button == 2) return MouseButton::kMiddle;
  return MouseButton::kLeft;
}

// A GDK_2BUTTON_PRESS is reported as a double click, a plain press as a button down; other press
// kinds, such as a triple press, are left unhandled.
gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<TrayRecord*>(data);
  if (!tray->options.on_icon_event) return FALSE;
  TrayIconEvent icon_event{.button = button_of(event->button)};
  if (event->type == GDK_2BUTTON_PRESS) {
    icon_event.kind = TrayEventKind::kDoubleClick;
  } else if (event->type == GDK_BUTTON_PRESS) {
    icon_event.state = ButtonState::kDown;
  } else {
    return FALSE;
  }
  tray->options.on_icon_event(icon_event);
  return TRUE;
}

// Every release is reported as a click-up, with or without a menu; the menu then opens on right
// release, or on left release when menu_on_left_click is set.
gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<TrayRecord*>(data);
  MouseButton button = button_of(event->button);
  if (tray->options.on_icon_event) {
    tray->options.on_icon_event({.kind = TrayEventKind::kClick, .button = button, .state = ButtonState::kUp});
  }
  const bool opens = button == MouseButton::kRight || (button == MouseButton::kLeft && tray->options.menu_on_left_click);
  if (opens && tray->menu) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

// A tray host is there when someone owns the status-notifier watcher name on the session bus.
bool tray_host_present() {
  // Held for the process once made (main thread only): the indicator takes the same shared connection, and
  // dropping the last reference here would close it just as the indicator asks for it (it then never registers).
  static GDBusConnection* bus = nullptr;
  // A failed connect leaves `bus` null, so the next call tries again.
  if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // One-second timeout; with no reply, `owned` stays FALSE and no host is assumed.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

Result<GdkPixbuf*> tray_pixbuf(const IconImage& icon) {
  // The buffer must be exactly width*height*4 bytes of RGBA, computed in size_t: a 16x16 icon
  // needs 1024.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return Error{"invalid tray icon"};
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes; the caller owns the returned pixbuf.
  g_bytes_unref(bytes);
  return pixbuf;
}

// The indicator takes icons by file name only.
std::optional<std::string> icon_file(GdkPixbuf* pixbuf, const std::string& id) {
  // Written under the user runtime folder; an icon id already written is overwritten.
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / kIdentifier;
  std::error_code ignored;
  // A folder that cannot be made shows up as a failed save, which answers nullopt.
  std::filesystem::create_directories(folder, ignored);
  std::string path = (folder / (id + ".png")).string();
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) return std::nullopt;
  return path;
}

}  // namespace

// Every tray whose options name this item's menu is told, so a menu shared by trays reports to
// each.
void on_menu_item_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ItemTarget*>(data);
  GtkShell* shell = target->shell;
  auto item = shell->items_.find(target->item);
  if (item == shell->items_.end()) return;
  std::string id = item->second->id;
  MenuHandle menu = item->second->menu;
  for (auto& tray : shell->trays_) {
    if (tray->options.menu == menu && tray->options.on_menu_event) tray->options.on_menu_event(id);
  }
}

// Runs on the main thread; nullopt from on_main means the loop is gone.
Result<MenuItemHandle> GtkShell::create_menu_item(const MenuItemSpec& spec) {
  auto made = on_main([this, spec]() -> Result<MenuItemHandle> {
    GtkWidget* widget = gtk_menu_item_new_with_label(spec.text.c_str());
    // The shell holds the item by its own reference until a menu takes it; menu 0 marks it as in
    // no menu.
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, spec.enabled);
    // Items and menus draw from the same counter, so their handles never coincide.
    MenuItemHandle handle = next_handle_++;
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_item_activate), new ItemTarget{this, handle},
                          [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags{});
    items_.emplace(handle, std::make_unique<MenuItemRecord>(MenuItemRecord{spec.id, widget, 0}));
    return handle;
  });
  if (!made) return Error{"the event loop is gone"};
  return *made;
}

Result<MenuHandle> GtkShell::build_menu(const std::vector<MenuEntry>& entries) {
  // Every entry is checked before the menu is made, so an unknown or already-placed item fails the
  // call with no item assigned.
  auto built = on_main([this, entries]() -> Result<MenuHandle> {
    for (const MenuEntry& entry : entries) {
      if (entry.separator) continue;
      auto it = items_.find(entry.item);
      if (it == items_.end()) return Error{"menu item not found"};
      if (it->second->menu != 0) return Error{"menu item `" + it->second->id + "` is already in a menu"};
    }
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    MenuHandle handle = next_handle_++;
    for (const MenuEntry& entry : entries) {
      if (entry.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      MenuItemRecord& item = *items_.at(entry.item);
      item.menu = handle;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item.widget);
    }
    gtk_widget_show_all(menu);
    menus_.emplace(handle, menu);
    return handle;
  });
  if (!built) return Error{"the event loop is gone"};
  return *built;
}

Status GtkShell::create_tray_icon(const TrayOptions& options) {
  auto made = on_main([this, options]() -> Status {
    auto tray = std::make_unique<TrayRecord>();
    tray->options = options;
    // The menu is resolved and the icon converted before any tray object exists, so both failures
    // return with nothing built.
    if (options.menu != 0) {
      auto it = menus_.find(options.menu);
      if (it == menus_.end()) return Error{"menu not found"};
      tray->menu = it->second;
    }
    GdkPixbuf* pixbuf = nullptr;
    if (options.icon) {
      auto converted = tray_pixbuf(*options.icon);
      if (!converted) return converted.failure();
      pixbuf = converted.value();
    }
    if (tray_host_present()) {
      // Without a pixel icon, or when the file cannot be written, the indicator falls back to a
      // named theme icon.
      std::optional<std::string> file = pixbuf ? icon_file(pixbuf, options.id) : std::nullopt;
      tray->indicator = app_indicator_new(options.id.c_str(), file ? file->c_str() : "application-x-executable",
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_title(tray->indicator, options.tooltip.c_str());
      if (tray->menu) app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
      app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } else {
      // The status icon is deprecated in GTK 3 but is the one tray with button events and the double click.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      tray->status_icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                                 : gtk_status_icon_new_from_icon_name("application-x-executable");
      gtk_status_icon_set_tooltip_text(tray->status_icon, options.tooltip.c_str());
      // tray.get() stays valid after the move into trays_, because only the owning pointer moves.
      g_signal_connect(tray->status_icon, "button-press-event", G_CALLBACK(on_icon_press), tray.get());
      g_signal_connect(tray->status_icon, "button-release-event", G_CALLBACK(on_icon_release), tray.get());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Only this function's reference is dropped; the status icon or saved file keeps the image.
    if (pixbuf) g_object_unref(pixbuf);
    trays_.push_back(std::move(tray));
    return {};
  });
  if (!made) return Error{"the event loop is gone"};
  return *made;
}

}  // namespace plink::gtk
