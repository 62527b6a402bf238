// The content view's navigation policy and private URLs. Handlers run on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/platform/shell.h"

namespace plink {

struct App;

// Main-frame navigation of `content`; false cancels it. `heal_script` is the text of iframe_heal_script.
bool on_content_navigation(App& app, std::string_view url, const std::string& heal_script);
// A request of the site to open a window; no window is ever created.
void on_content_new_window(App& app, std::string_view url);
void on_content_page_load(App& app, std::string_view view, PageLoadEvent event);

}  // namespace plink
