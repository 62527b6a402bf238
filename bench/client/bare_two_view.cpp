// The floor of the client's design on this engine, for the start-up benchmark: one window with a 200-px local
// sidebar view and a content view whose local start page replaces itself by the site at once. The same engine
// set-up as the client's (one context with persistent data and cache folders, a local scheme answered from the
// client's own page bundle, the sidebar's lighter settings) and nothing else: no bridge, no probe, no navigation
// policy, no rule list.
// Usage: plink_bare_two_view URL; needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "host/config/page_bundle.h"

namespace {

constexpr char kScheme[] = "bare";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kSidebarWidth = 200;

std::string g_site;

void answer(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type);
  g_object_unref(stream);
}

const char* type_of(const std::string& path) {
  auto ends = [&](const char* suffix) { return g_str_has_suffix(path.c_str(), suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// The start page replaces itself by the site; every other path is the client's own page of that name.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/start.html") {
    answer(request,
           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html{background:#0f0f0f}</style></head>"
           "<body><script>location.replace(" + std::string("\"") + g_site + "\")</script></body></html>",
           "text/html");
    return;
  }
  auto page = plink::read_page(plink::built_in_pages(), path);
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  answer(request, std::string(page->begin(), page->end()), type_of(path));
}

WebKitWebContext* make_context() {
  gchar* data = g_build_filename(g_get_user_data_dir(), "plink-bare", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "plink-bare", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  return context;
}

// The client's settings for its local sidebar: no GPU, page cache, WebGL or media in that process.
WebKitSettings* sidebar_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  return settings;
}

GtkWidget* add_view(GtkWidget* box, WebKitWebContext* context, int width, const char* page) {
  const bool sidebar = width == kSidebarWidth;
  WebKitSettings* settings = sidebar ? sidebar_settings() : webkit_settings_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_widget_set_size_request(view, width, -1);
  gtk_box_pack_start(GTK_BOX(box), view, sidebar ? FALSE : TRUE, TRUE, 0);
  std::string url = std::string(kScheme) + "://localhost/" + page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !g_str_has_prefix(argv[1], "https://")) {
    std::fprintf(stderr, "usage: %s https://SITE/\n", argv[0]);
    return 2;
  }
  g_site = argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  WebKitWebContext* context = make_context();
  add_view(box, context, kSidebarWidth, "sidebar.html");
  add_view(box, context, kWidth - kSidebarWidth, "start.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
