// The content view's navigation policy and private URLs. Handlers run on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/contracts/shell.h"
#include "host/lib/url/url.h"

namespace plink {

struct App;

// Whether a parsed target may load in `content`: harmless schemes, localhost, the local origin, the site over https.
bool is_allowed_url(const url::Url& target);
// The action word of a private URL ("esc", "quit", "fullscreen"), or none.
std::optional<std::string_view> private_url_action(const url::Url& target);

// The http(s) pages is_allowed_url lets load and the private URLs' paths, as data the platform can check before a
// request leaves.
std::vector<MainFrameSite> allowed_main_frame_sites();

// Main-frame navigation of `content`; false cancels it. `heal_script` is the text of iframe_heal_script.
bool on_content_navigation(App& app, std::string_view url, const std::string& heal_script);
// A request of the site to open a window; no window is ever created.
void on_content_new_window(App& app, std::string_view url);
void on_content_page_load(App& app, std::string_view view, PageLoadEvent event);

// Body of the thread started for a private URL; a failure is dropped.
void run_nav_action(App& app, std::string_view action);

}  // namespace plink
