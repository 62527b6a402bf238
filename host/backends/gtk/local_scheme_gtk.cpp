// The local origin: requests for the local scheme answered from the page bundle.
#include <strings.h>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/local_origin.h"

namespace plink::gtk {
namespace {

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  App* app = static_cast<GtkShell*>(data)->app();
  if (!app || !app->context || !app->context->pages) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page bundle");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  LocalResponse answer = answer_local_request(*app->context->pages, kLocalOrigin, webkit_uri_scheme_request_get_uri(request));

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Fetch sees the type only when it is given both ways.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void GtkShell::register_local_scheme(WebKitWebContext* context) {
  // Neither secure nor CORS-enabled: either would change what other origins may send to it.
  webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(), on_local_request, this, nullptr);
}

}  // namespace plink::gtk
