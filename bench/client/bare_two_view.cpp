// The floor of the client's design on this engine, for the start-up benchmark: one window with a 200-px local
// sidebar view and a content view whose local start page replaces itself by the site at once. The same engine
// set-up as the client's (one context with persistent data and cache folders, a local scheme answered from the
// client's own page bundle, the sidebar's lighter settings) and nothing else: no bridge, no probe, no navigation
// policy, no rule list.
// With --client-start-page the content view shows the client's own start page instead, pointed at URL's host,
// whose host calls a plain script message handler answers at once: the floor of drawing that page first.
// Usage: plink_bare_two_view [--client-start-page] URL; needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/config/page_bundle.h"
#include "plink_build_config.h"

namespace {

constexpr char kScheme[] = "bare";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kSidebarWidth = 200;

constexpr char kHandler[] = "bare";
// The start page's one way to the host, answered by on_host_call.
constexpr char kHostStub[] =
    "window.__HOST__ = {core: {invoke: function (cmd) {"
    "  return window.webkit.messageHandlers.bare.postMessage(cmd).then(function (t) { return JSON.parse(t); });"
    "}}};";

std::string g_site;
std::string g_site_host;
bool g_client_start_page = false;

// Every copy of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

gboolean on_host_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* cmd = jsc_value_to_string(value);
  const bool check = g_strcmp0(cmd, "check_site") == 0;
  g_free(cmd);
  const char* text = check ? "{\"ok\":true,\"status\":200,\"error\":null}" : "null";
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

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
  std::string body(page->begin(), page->end());
  // The client's pages name its own site; the bench's site stands in for it.
  if (path == "/main.js" || path == "/index.html") {
    body = replaced(std::move(body), plink::build::kSiteDomain, g_site_host);
  }
  answer(request, body, type_of(path));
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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!sidebar && g_client_start_page) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_host_call), nullptr);
    WebKitUserScript* stub = webkit_user_script_new(kHostStub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, stub);
    webkit_user_script_unref(stub);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_widget_set_size_request(view, width, -1);
  gtk_box_pack_start(GTK_BOX(box), view, sidebar ? FALSE : TRUE, TRUE, 0);
  std::string url = std::string(kScheme) + "://localhost/" + page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  g_client_start_page = argc == 3 && g_strcmp0(argv[1], "--client-start-page") == 0;
  const char* site = argc >= 2 ? argv[argc - 1] : "";
  if (argc != (g_client_start_page ? 3 : 2) || !g_str_has_prefix(site, "https://")) {
    std::fprintf(stderr, "usage: %s [--client-start-page] https://SITE/\n", argv[0]);
    return 2;
  }
  g_site = site;
  g_site_host = g_site.substr(std::strlen("https://"));
  g_site_host = g_site_host.substr(0, g_site_host.find('/'));
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  WebKitWebContext* context = make_context();
  add_view(box, context, kSidebarWidth, "sidebar.html");
  add_view(box, context, kWidth - kSidebarWidth, g_client_start_page ? "index.html" : "start.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
