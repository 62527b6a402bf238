/*
 * Decides what the content view may load. Harmless and local schemes always pass, localhost and
 * the local origin over http or https, and the site domain and its subdomains only over https.
 * Private paths on the site never load: they become action words run on a new thread. Other web
 * URLs open in the external browser, and the heal script then runs in the page.
 * allowed_main_frame_sites gives the platform the same rules as data.
 */
#include "host/shell/navigation_policy.h"

#include <string>

#include "host/config/local_origin.h"
#include "host/contracts/app.h"
#include "host/shell/main_window.h"
#include "host/shell/nav_action.h"
#include "host/shell/run_state.h"
#include "host/shell/site_scripts.h"
#include "plink_build_config.h"

namespace plink {
namespace {

constexpr std::string_view kContent = "content";
// The host of the origin the page bundle is served from.
constexpr std::string_view kLocalHost = kLocalOrigin.substr(kLocalScheme.size() + 3);
static_assert(kLocalHost == "localhost");

// The site host rule: the domain itself or any subdomain of it, never a look-alike without the dot.
bool is_site_host(std::string_view host) {
  std::string_view domain = build::kSiteDomain;
  if (host == domain) return true;
  // With domain site.test, "a.site.test" passes and "badsite.test" fails, because the character
  // before the suffix is 'd', not '.'. The size check keeps that index in range.
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_web_scheme(const url::Url& target) { return target.scheme == "http" || target.scheme == "https"; }

}  // namespace

bool is_allowed_url(const url::Url& target) {
  const std::string& scheme = target.scheme;
  for (std::string_view always : {std::string_view("ipc"), std::string_view("data"), std::string_view("blob"),
                                  std::string_view("asset"), std::string_view("about"), kLocalScheme}) {
    if (scheme == always) return true;
  }
  if (!is_web_scheme(target)) return false;
  if (!target.host) return false;
  const std::string& host = *target.host;
  // Both rules name "localhost" here; they stay apart in case the local origin moves.
  if (host == "localhost" || host == kLocalHost) return true;
  // Over plain http only localhost is allowed; the site needs https.
  if (scheme == "http") return false;
  return is_site_host(host);
}

std::optional<std::string_view> private_url_action(const url::Url& target) {
  if (target.scheme != "https" || !target.host || !is_site_host(*target.host)) return std::nullopt;
  // A URL with an opaque path has no path to match.
  if (target.opaque_path) return std::nullopt;
  std::string path = target.pathname();
  if (path == "/__plink__/esc") return "esc";
  if (path == "/__plink__/quit") return "quit";
  if (path == "/__plink__/fullscreen") return "fullscreen";
  return std::nullopt;
}

std::vector<MainFrameSite> allowed_main_frame_sites() {
  return {{std::string(build::kSiteDomain), true, true, {"/__plink__/esc", "/__plink__/quit", "/__plink__/fullscreen"}},
          {"localhost", false, false, {}},
          {std::string(kLocalHost), false, false, {}}};
}

bool on_content_navigation(App& app, std::string_view url, const std::string& heal_script) {
  auto target = url::parse_url(url);
  if (!target) return false;
  if (auto action = private_url_action(*target)) {
    App* handle = &app;
    std::string word(*action);
    // Window actions queue to the event loop from their own thread; the navigation answers at once.
    spawn_thread_or_stop([handle, word] { run_nav_action(*handle, word); });
    // Returning false cancels the load, so the private URL is never requested.
    return false;
  }
  if (is_allowed_url(*target)) return true;
  // Only web schemes go to the browser. Other refused schemes are dropped without any action.
  if (is_web_scheme(*target)) {
    (void)app.os.open_external(target->href());
    if (app.shell.has_webview(kContent)) (void)app.shell.eval_script(kContent, heal_script);
  }
  return false;
}

void on_content_new_window(App& app, std::string_view url) {
  auto target = url::parse_url(url);
  if (!target) return;
  if (is_allowed_url(*target)) {
    // Allowed targets load in `content` itself, so the site never gets a second window.
    if (app.shell.has_webview(kContent)) (void)app.shell.navigate_webview(kContent, target->href());
  } else if (is_web_scheme(*target)) {
    (void)app.os.open_external(target->href());
  }
}

void on_content_page_load(App& app, std::string_view view, PageLoadEvent event) {
  if (event != PageLoadEvent::kFinished) return;
  note_content_page_finished(app);
  // A finished load while immersive mode is on writes the page marks again, which also corrects
  // marks left stale by a toggle.
  if (get_state<Immersive>(app).on.load()) (void)app.shell.eval_script(view, immersive_flag_script());
}

void run_nav_action(App& app, std::string_view action) { (void)nav_action(app, action); }

}  // namespace plink
