// Main-frame navigations of a view, judged before their request leaves wherever the engine allows it.
//
// The navigation decision does not tell the main frame from a frame on this engine, so each target is judged
// where it can be told: private URLs at the navigation decision, in every frame; http(s) targets outside the
// view's sites by a content rule list that refuses top-frame documents before any request, the refusal put to
// the handler from load-failed; whatever the rule list let through at the main resource's start, at each
// redirect and, as the last backstop, at the response decision. The handler sees each target of a load once.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/local_origin.h"

namespace plink::gtk {
namespace {

GtkShell* shell_of(gpointer data) { return static_cast<GtkShell*>(data); }

// The engine's error code for a load its content rule list blocked (WebKitGTK names no constant for it).
constexpr int kBlockedByContentRules = 104;

std::string lower_scheme(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return {};
  char* down = g_ascii_strdown(scheme, -1);
  std::string lower = down;
  g_free(down);
  g_free(scheme);
  return lower;
}

// Targets the engine loads itself; the rest (mail, telephone, unknown schemes) are judged at the decision.
bool engine_loads(const std::string& uri) {
  std::string scheme = lower_scheme(uri);
  for (std::string_view loaded : {"http", "https", "data", "blob", "file", "about"}) {
    if (scheme == loaded) return true;
  }
  return scheme == kLocalScheme;
}

// Puts `uri` to the view's handler unless this load already did; answers whether it may proceed.
// The handler may run a nested main loop: the record is looked up again afterwards.
bool judge(GtkShell& shell, GtkWidget* widget, const std::string& uri) {
  ViewRecord* view = shell.view_of_widget(widget);
  if (!view || !view->options.on_navigation) return true;
  if (view->load.judged == uri) return !view->load.refused;
  view->load.judged = uri;
  view->load.refused = false;
  auto handler = view->options.on_navigation;
  bool allowed = handler(uri);
  view = shell.view_of_widget(widget);
  if (view && view->load.judged == uri) view->load.refused = !allowed;
  return allowed;
}

// A regular expression of the engine's rule syntax for `text` taken literally.
std::string rule_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$|()[]{}\\/").find(c) != std::string_view::npos) out += "\\\\";
    out += c;
  }
  return out;
}

// Blocks every top-frame http(s) document, then lets each site through. The engine's URLs are canonical:
// lower-case scheme and host, user information before an "@", a port after a ":", a path after the host.
std::string rules_source(const std::vector<MainFrameSite>& sites) {
  constexpr std::string_view kTopDocuments = R"(,"resource-type":["document"],"load-context":["top-frame"]})";
  std::string json = R"([{"trigger":{"url-filter":"^https?://")";
  json += kTopDocuments;
  json += R"(,"action":{"type":"block"}})";
  for (const MainFrameSite& site : sites) {
    std::string filter = site.https_only ? "^https://" : "^https?://";
    filter += "([^/?#]*@)?";
    if (site.subdomains) filter += "([^/?#@]*\\\\.)?";
    filter += rule_literal(site.host) + "[:/]";
    json += R"(,{"trigger":{"url-filter":")" + filter + "\"";
    json += kTopDocuments;
    json += R"(,"action":{"type":"ignore-previous-rules"}})";
  }
  json += "]";
  return json;
}

gboolean on_decide_policy(WebKitWebView* widget, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  GtkShell& shell = *shell_of(data);
  ViewRecord* view = shell.view_of_widget(GTK_WIDGET(widget));
  if (!view) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!view->options.on_navigation) return FALSE;
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Private URLs act whichever frame asks, before any request; schemes the engine cannot load end here too.
    bool decided_here = !engine_loads(uri) || (view->options.is_private_url && view->options.is_private_url(uri));
    if (!decided_here) {
      // A redirect the rule list blocks fails under the first target; this names the one refused.
      if (webkit_navigation_action_is_redirect(action)) view->load.redirect = uri;
      return FALSE;
    }
    // The handler may run a nested main loop; keep the decision alive across it.
    g_object_ref(decision);
    auto handler = view->options.on_navigation;
    if (handler(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!view->options.on_navigation || !webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      return FALSE;
    }
    std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // Going ahead leaves the response to the engine's own handling (display or download).
    if (judge(shell, GTK_WIDGET(widget), uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto handler = view->options.on_new_window;
    webkit_policy_decision_ignore(decision);
    if (handler) handler(uri);
    return TRUE;
  }
  return FALSE;
}

// window.open() skips the new-window decision and asks for a view here; none is ever made.
GtkWidget* on_create(WebKitWebView* widget, WebKitNavigationAction* action, gpointer data) {
  ViewRecord* view = shell_of(data)->view_of_widget(GTK_WIDGET(widget));
  if (!view || !view->options.on_new_window) return nullptr;
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto handler = view->options.on_new_window;
  handler(uri);
  return nullptr;
}

// The main resource starts a few milliseconds after the decision, before any response: a refusal here stops
// the load (the request may already be on its way).
void on_resource_load_started(WebKitWebView* widget, WebKitWebResource* resource, WebKitURIRequest* request,
                              gpointer data) {
  if (resource != webkit_web_view_get_main_resource(widget)) return;
  std::string uri = webkit_uri_request_get_uri(request);
  if (!engine_loads(uri)) return;
  if (!judge(*shell_of(data), GTK_WIDGET(widget), uri)) webkit_web_view_stop_loading(widget);
}

void on_main_frame_load(WebKitWebView* widget, WebKitLoadEvent event, gpointer data) {
  GtkShell& shell = *shell_of(data);
  ViewRecord* view = shell.view_of_widget(GTK_WIDGET(widget));
  if (!view) return;
  if (event == WEBKIT_LOAD_STARTED) view->load = {};
  if (event != WEBKIT_LOAD_REDIRECTED) return;
  const char* uri = webkit_web_view_get_uri(widget);
  if (uri && !judge(shell, GTK_WIDGET(widget), uri)) webkit_web_view_stop_loading(widget);
}

// A refused load ends without an error page: the view keeps the page it showed.
gboolean on_load_failed(WebKitWebView* widget, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  GtkShell& shell = *shell_of(data);
  ViewRecord* view = shell.view_of_widget(GTK_WIDGET(widget));
  if (!view || !view->options.on_navigation) return FALSE;
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentRules) {
    std::string target = view->load.redirect.empty() ? std::string(failing_uri) : view->load.redirect;
    // The list is built from the handler's own sites; loading the target again would only meet it again.
    if (judge(shell, GTK_WIDGET(widget), target)) {
      g_warning("content rules refused an allowed page: %s", target.c_str());
    }
    return TRUE;
  }
  return view->load.refused && view->load.judged == failing_uri;
}

gboolean on_enter_fullscreen(WebKitWebView* widget, gpointer data) {
  if (ViewRecord* view = shell_of(data)->view_of_widget(GTK_WIDGET(widget))) view->element_fullscreen = true;
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView* widget, gpointer data) {
  if (ViewRecord* view = shell_of(data)->view_of_widget(GTK_WIDGET(widget))) view->element_fullscreen = false;
  return FALSE;
}

// The engine takes Escape to leave an element's full screen, and the page never sees the key. While the program
// holds the window in full screen the page's own Escape handling must run too: the key is handed to it as well.
gboolean on_escape(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  GtkShell& shell = *shell_of(data);
  ViewRecord* view = shell.view_of_widget(widget);
  if (!view || !view->element_fullscreen) return FALSE;
  WindowRecord* window = shell.find_window(view->window);
  if (!window || !window->fullscreen_requested) return FALSE;
  static constexpr std::string_view kEscapeToPage =
      "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, "
      "which: 27, bubbles: true, cancelable: true}));";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), kEscapeToPage.data(),
                                      static_cast<gssize>(kEscapeToPage.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return FALSE;
}

struct RulesBuild {
  GtkShell* shell;
  std::string source;
};

void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesBuild> build(static_cast<RulesBuild*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* rules =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  g_object_unref(store);
  GtkShell& shell = *build->shell;
  auto waiting = std::move(shell.views_awaiting_rules_[build->source]);
  shell.views_awaiting_rules_.erase(build->source);
  if (!rules) {
    // Without the list every target is still judged, only later: after the main resource started.
    g_warning("content rules not compiled: %s", error->message);
    g_error_free(error);
    return;
  }
  shell.navigation_rules_[build->source] = rules;
  for (const std::string& label : waiting) {
    if (ViewRecord* view = shell.find_view(label)) webkit_user_content_manager_add_filter(view->content, rules);
  }
}

}  // namespace

void GtkShell::add_navigation(ViewRecord& view) {
  GtkWidget* widget = view.widget;
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(widget, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_main_frame_load), this);
  g_signal_connect(widget, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(widget, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
  g_signal_connect(widget, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_escape), this);
}

void GtkShell::add_navigation_rules(ViewRecord& view) {
  if (!view.options.on_navigation || view.options.main_frame_sites.empty()) return;
  std::string source = rules_source(view.options.main_frame_sites);
  if (auto built = navigation_rules_.find(source); built != navigation_rules_.end()) {
    webkit_user_content_manager_add_filter(view.content, built->second);
    return;
  }
  auto& waiting = views_awaiting_rules_[source];
  waiting.push_back(view.label);
  if (waiting.size() > 1) return;
  // Compiled once per run, off the path to the first page; until then the later checks judge alone.
  std::string folder = (std::filesystem::path(g_get_user_cache_dir()) / kIdentifier / "content-rules").string();
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  gchar* id = g_compute_checksum_for_string(G_CHECKSUM_SHA256, source.c_str(), -1);
  webkit_user_content_filter_store_save(store, id, bytes, nullptr, on_rules_saved, new RulesBuild{this, source});
  g_free(id);
  g_bytes_unref(bytes);
}

}  // namespace plink::gtk
