// Main-frame navigations of a view, judged before their request leaves wherever the engine allows it.
//
// The navigation decision does not tell the main frame from a frame on this engine, so each target is judged
// where it can be told. A content rule list, in force before the view's first web page, refuses before any
// request every top-frame http(s) document outside the view's sites, and the sites' private paths in any frame;
// only the main frame's refusal reaches the handler, from load-failed. Whatever the list let through is judged
// at the main resource's start, at each redirect and, as the last backstop, at the response decision; targets
// the engine cannot load, at the navigation decision. The handler sees each target of a load once.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/local_origin.h"
#include "host/shell/run_log.h"

namespace plink::gtk {
namespace {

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

bool is_web_target(const std::string& uri) {
  std::string scheme = lower_scheme(uri);
  return scheme == "http" || scheme == "https";
}

constexpr char kHeldNavigations[] = "plink-held-navigations";

// Web navigations wait for the view's rule list; a view that goes first takes its waiting decisions along.
void hold_navigation(GtkWidget* widget, WebKitPolicyDecision* decision) {
  auto* held = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(widget), kHeldNavigations));
  if (!held) {
    held = g_ptr_array_new_with_free_func(g_object_unref);
    g_object_set_data_full(G_OBJECT(widget), kHeldNavigations, held, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  }
  g_ptr_array_add(held, g_object_ref(decision));
}

// The rule list is in force (or can't be had): the waiting navigations go on, in their order.
void release_navigations(GtkWidget* widget) {
  auto* held = static_cast<GPtrArray*>(g_object_steal_data(G_OBJECT(widget), kHeldNavigations));
  if (!held) return;
  for (guint i = 0; i < held->len; ++i) webkit_policy_decision_use(WEBKIT_POLICY_DECISION(g_ptr_array_index(held, i)));
  g_ptr_array_unref(held);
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

// One rule of the engine's syntax; its filter is matched case-sensitively, as the policy compares paths.
std::string rule(const std::string& filter, std::string_view type, std::string_view contexts,
                 std::string_view action) {
  std::string json = R"({"trigger":{"url-filter":")" + filter + R"(","url-filter-is-case-sensitive":true,)";
  json += R"("resource-type":[")" + std::string(type) + R"("],"load-context":[)" + std::string(contexts) + "]}";
  json += R"(,"action":{"type":")" + std::string(action) + "\"}}";
  return json;
}

// The start of a URL whose host is `site`'s and nothing else. The engine's URLs are canonical: lower-case scheme
// and host, user information before the only raw "@" (an "@" inside it is percent-encoded), a port after a ":",
// and a path that begins with "/" right after the host and port.
std::string host_prefix(const MainFrameSite& site) {
  std::string filter = site.https_only ? "^https://" : "^https?://";
  filter += "([^/?#@]*@)?";
  if (site.subdomains) filter += "([^/?#@:]*\\\\.)?";
  return filter + rule_literal(site.host) + "(:[0-9]+)?";
}

// Blocks every top-frame http(s) document, then lets each site through; the private paths stay blocked as
// documents of any frame, so that only the main frame's refusal reaches the handler. Pings (a link's hyperlink
// auditing, which the engine no longer lets a view turn off, and beacons) reach the sites only.
std::string rules_source(const std::vector<MainFrameSite>& sites) {
  constexpr std::string_view kTop = R"("top-frame")";
  constexpr std::string_view kAnyFrame = R"("top-frame","child-frame")";
  std::string json = "[" + rule("^https?://", "document", kTop, "block");
  for (const MainFrameSite& site : sites) {
    json += "," + rule(host_prefix(site) + "[/?#]", "document", kTop, "ignore-previous-rules");
  }
  for (const MainFrameSite& site : sites) {
    for (const std::string& path : site.private_paths) {
      json += "," + rule(host_prefix(site) + rule_literal(path) + "([?#].*)?$", "document", kAnyFrame, "block");
    }
  }
  json += "," + rule(".*", "ping", kAnyFrame, "block");
  for (const MainFrameSite& site : sites) {
    json += "," + rule(host_prefix(site) + "[/?#]", "ping", kAnyFrame, "ignore-previous-rules");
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
    if (!engine_loads(uri)) {
      // The handler decides alone; a target the engine cannot load stays unloaded, whatever it answers, instead
      // of an error page replacing the page. The handler may run a nested main loop: the decision is kept alive.
      g_object_ref(decision);
      auto handler = view->options.on_navigation;
      (void)handler(uri);
      webkit_policy_decision_ignore(decision);
      g_object_unref(decision);
      return TRUE;
    }
    if (webkit_navigation_action_is_redirect(action)) {
      // The engine follows redirects only to http(s) and would show an error page for any other; refused here
      // instead, the page stays.
      if (!is_web_target(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // A redirect the rule list blocks fails under the first target; this names the one refused.
      view->load.redirect = uri;
    }
    if (is_web_target(uri) && shell.awaiting_rules(view->label)) {
      hold_navigation(GTK_WIDGET(widget), decision);
      return TRUE;
    }
    return FALSE;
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
  // A load refused by a decision, or one the engine itself refuses to go on with, keeps the page it showed.
  if (error->domain == WEBKIT_POLICY_ERROR) return TRUE;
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
  std::string folder;
  std::string cache_failure;  // why the cache folder could not hold the list, once it could not
};

void compile_rules(std::unique_ptr<RulesBuild> build);

// Ends the compile for every view waiting: with the list in force, or, without it, with a line in the run log.
// Either way the later checks stay behind it.
void finish_rules(RulesBuild& build, WebKitUserContentFilter* rules, const std::string& failure) {
  GtkShell& shell = *build.shell;
  auto waiting = std::move(shell.views_awaiting_rules_[build.source]);
  shell.views_awaiting_rules_.erase(build.source);
  if (rules) shell.navigation_rules_[build.source] = rules;
  if (App* app = shell.app()) {
    if (!build.cache_failure.empty()) {
      log_line(*app, "content rules not stored in the cache: " + build.cache_failure +
                         (rules ? "; compiled in " + build.folder : ""));
    }
    if (!rules) log_line(*app, "content rules not compiled: " + failure);
  }
  for (const std::string& label : waiting) {
    ViewRecord* view = shell.find_view(label);
    if (!view) continue;
    if (rules) webkit_user_content_manager_add_filter(view->content, rules);
    release_navigations(view->widget);
  }
}

void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesBuild> build(static_cast<RulesBuild*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* rules =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  g_object_unref(store);
  if (rules) return finish_rules(*build, rules, {});
  std::string failure = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  if (!build->cache_failure.empty()) return finish_rules(*build, nullptr, failure);
  // The cache folder is broken, read-only or full: a folder of this run's own holds the list instead.
  build->cache_failure = build->folder + ": " + failure;
  GError* made = nullptr;
  gchar* temporary = g_dir_make_tmp("vimbalaPlink-rules-XXXXXX", &made);
  if (!temporary) {
    std::string why = made ? made->message : "unknown error";
    if (made) g_error_free(made);
    return finish_rules(*build, nullptr, failure + "; no temporary folder: " + why);
  }
  build->folder = temporary;
  g_free(temporary);
  build->shell->rules_temporary_folder_ = build->folder;
  compile_rules(std::move(build));
}

void compile_rules(std::unique_ptr<RulesBuild> build) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(build->folder.c_str());
  GBytes* bytes = g_bytes_new(build->source.data(), build->source.size());
  gchar* id = g_compute_checksum_for_string(G_CHECKSUM_SHA256, build->source.c_str(), -1);
  webkit_user_content_filter_store_save(store, id, bytes, nullptr, on_rules_saved, build.release());
  g_free(id);
  g_bytes_unref(bytes);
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
  // Compiled once per run while the view shows its local start page; its first web page waits for the list.
  std::string folder = (std::filesystem::path(g_get_user_cache_dir()) / kIdentifier / "content-rules").string();
  compile_rules(std::make_unique<RulesBuild>(RulesBuild{this, source, folder, {}}));
}

bool GtkShell::awaiting_rules(const std::string& label) const {
  for (const auto& [source, labels] : views_awaiting_rules_) {
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return true;
  }
  return false;
}

}  // namespace plink::gtk
