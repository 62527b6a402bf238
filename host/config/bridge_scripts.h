// The scripts every page gets before its own: the page bridge __HOST__ and its three companions.
//
// Threads: any; called once while the application context is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plink {

// The page side of every backend's transport: window messages. Calls go out as {__plink_out: m}; the
// backend's relay posts answers and events back as {__plink_in: m}. Only the window's own messages count.
inline constexpr std::string_view kWindowMessageTransport =
    "(function(){var w=window,post=w.postMessage.bind(w),listen=w.addEventListener.bind(w);"
    "return{post:function(m){post({__plink_out:m},'*');},"
    "onMessage:function(cb){listen('message',function(e){var d=e.data;"
    "if(e.source===w&&d&&typeof d==='object'&&Object.prototype.hasOwnProperty.call(d,'__plink_in'))"
    "cb(d.__plink_in);});}};})()";

// The bridge script over the backend's transport: `transport_js` is a JS expression whose value has
// post(message) and onMessage(callback).
std::string page_bridge_script(std::string_view transport_js);

// The bridge script, then the start-at-logon, opener and updater companions, in that order.
std::vector<std::string> bridge_scripts(std::string_view transport_js);

}  // namespace plink
