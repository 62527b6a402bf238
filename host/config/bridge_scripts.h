// The scripts every page gets before its own: the page bridge __HOST__ and its three companions.
//
// Threads: any; called once while the application context is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plink {

// The bridge script over the backend's transport: `transport_js` is a JS expression whose value has
// post(message) and onMessage(callback).
std::string page_bridge_script(std::string_view transport_js);

// The bridge script, then the start-at-logon, opener and updater companions, in that order.
std::vector<std::string> bridge_scripts(std::string_view transport_js);

}  // namespace plink
