#include "host/shell/navigation_policy.h"

namespace plink {

// Placeholders until the navigation policy lands: everything stays in the view.
bool on_content_navigation(App&, std::string_view, const std::string&) { return true; }
void on_content_new_window(App&, std::string_view) {}
void on_content_page_load(App&, std::string_view, PageLoadEvent) {}

}  // namespace plink
