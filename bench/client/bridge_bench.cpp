// Page → host → page: sequential get_autostart calls from a local page of the real GTK shell, against a plain
// WebKitGTK script message handler with reply in a view of its own, and against a bare relay of the shell's own
// design (a handler that only a script world of its own reaches, the calls and answers crossing as events with
// JSON text, nothing else): what that design costs by itself. The sides take turns round by round; each round
// prints one line "client|peer|relay <µs per call>", timed by the page's own clock.
// Usage: plink_bridge_bench [rounds] [calls per round]; needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/backends/gtk/gtk_shell.h"
#include "host/backends/gtk/shell_gtk.h"
#include "host/backends/posix/posix_os.h"
#include "host/config/app_context.h"
#include "host/config/page_bundle.h"
#include "host/services/autostart.h"
#include "host/services/dispatcher.h"
#include "host/shell/run_state.h"

namespace {

using namespace std::chrono_literals;

constexpr char kPeerHandler[] = "peer";
constexpr char kRelayWorld[] = "bench-relay";
// The relay side's two scripts: one in its own world that alone reaches the handler, one in the page's.
constexpr char kRelayScript[] =
    "(function () { var channel = window.webkit.messageHandlers.peer;"
    "  window.addEventListener('__bench_out', function (e) {"
    "    channel.postMessage([location.origin, e.detail]).then(function (reply) {"
    "      window.dispatchEvent(new CustomEvent('__bench_in', {detail: reply})); }); }); })();";
constexpr char kRelayPageScript[] =
    "(function () { var waiting = [];"
    "  window.addEventListener('__bench_in', function (e) { waiting.shift()(JSON.parse(e.detail).value); });"
    "  window.relayCall = function (cmd) { return new Promise(function (resolve) { waiting.push(resolve);"
    "    var call = JSON.stringify({kind: 'invoke', cmd: cmd});"
    "    window.dispatchEvent(new CustomEvent('__bench_out', {detail: call})); }); };"
    "})();";

// The loop every side runs; `call` is one round trip answered by a promise.
std::string loop_body(const std::string& call) {
  return "const n = calls; const t0 = performance.now();"
         "for (let i = 0; i < n; i++) { const r = await " + call + "; if (r !== false && r !== 'false') throw new Error('answer ' + r); }"
         "return (performance.now() - t0) * 1000 / n;";
}

bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Runs an async function body in the view's page world; its awaited number, or none.
std::optional<double> run_round(GtkWidget* view, const std::string& body, int calls) {
  struct Outcome {
    bool done = false;
    std::optional<double> value;
  } outcome;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "calls", g_variant_new_int32(calls));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value && jsc_value_is_number(value)) out->value = jsc_value_to_double(value);
        if (error) {
          std::fprintf(stderr, "round failed: %s\n", error->message);
          g_error_free(error);
        }
        if (value) g_object_unref(value);
        out->done = true;
      },
      &outcome);
  if (!iterate_until([&] { return outcome.done; }, 120s)) return std::nullopt;
  return outcome.value;
}

gboolean on_peer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer relay) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), relay ? "{\"value\":false}" : "false");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A peer: a view of its own with one handler that answers at once, in the page world or, for the relay side,
// behind the relay's world.
GtkWidget* make_peer_view(bool& loaded, bool relay) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPeerHandler,
                                                                          relay ? kRelayWorld : nullptr);
  g_signal_connect(content, "script-message-with-reply-received::peer", G_CALLBACK(on_peer_message),
                   relay ? GINT_TO_POINTER(1) : nullptr);
  if (relay) {
    add_script(content, kRelayScript, kRelayWorld);
    add_script(content, kRelayPageScript, nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><title>peer</title><p>peer</p>", nullptr);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (rounds < 1 || calls < 1) {
    std::fprintf(stderr, "usage: %s [rounds >= 1] [calls >= 1]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<plink::Shell> shell = plink::make_gtk_shell();
  shell->open_display();
  std::unique_ptr<plink::Os> os = plink::make_posix_os();
  plink::App app(*shell, *os);
  app.states.place(std::make_unique<plink::Metrics>());
  app.states.place(std::make_unique<plink::Immersive>());
  app.context = new plink::AppContext(plink::generate_context(*os, &plink::built_in_pages()));
  app.dispatcher = plink::dispatch_command;
  if (auto started = plink::autostart_facility().init(app); !started) {
    std::fprintf(stderr, "autostart facility: %s\n", started.error().c_str());
    return 1;
  }
  plink::attach_app_for_testing(*shell, app);

  // The program's own sidebar page: it calls nothing at load.
  bool client_loaded = false;
  plink::WindowOptions window;
  window.label = "main";
  window.title = "bridge bench";
  window.inner_size = {400, 300};
  plink::ViewOptions view;
  view.label = "sidebar";
  view.page = "sidebar.html";
  view.size = {200, 300};
  view.on_page_load = [&](std::string_view, plink::PageLoadEvent event) {
    if (event == plink::PageLoadEvent::kFinished) client_loaded = true;
  };
  if (!shell->create_window(window) || !shell->add_child_view("main", view)) {
    std::fprintf(stderr, "the client's view could not be made\n");
    return 1;
  }
  bool peer_loaded = false;
  GtkWidget* peer = make_peer_view(peer_loaded, false);
  bool relay_loaded = false;
  GtkWidget* relay = make_peer_view(relay_loaded, true);
  if (!iterate_until([&] { return client_loaded && peer_loaded && relay_loaded; }, 60s)) {
    std::fprintf(stderr, "the pages did not load\n");
    return 1;
  }
  GtkWidget* client = static_cast<plink::gtk::GtkShell&>(*shell).find_view("sidebar")->widget;

  const std::string client_body = loop_body("window.__HOST__.core.invoke('get_autostart')");
  const std::string peer_body = loop_body("window.webkit.messageHandlers.peer.postMessage('get_autostart')");
  const std::string relay_body = loop_body("window.relayCall('get_autostart')");
  // A warm-up round each, then the measured rounds, alternating.
  for (int round = -1; round < rounds; ++round) {
    for (auto [name, widget, body] : {std::tuple{"client", client, &client_body}, std::tuple{"peer", peer, &peer_body},
                                     std::tuple{"relay", relay, &relay_body}}) {
      auto us = run_round(widget, *body, calls);
      if (!us) {
        std::fprintf(stderr, "the %s round did not finish\n", name);
        return 1;
      }
      if (round >= 0) std::printf("%s %.2f\n", name, *us);
    }
    std::fflush(stdout);
  }
  return 0;
}
