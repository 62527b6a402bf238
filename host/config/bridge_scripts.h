// The scripts every page gets before its own: the page bridge __HOST__ and its three companions.
//
// Threads: any; called once while the application context is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plink {

// The page side of every backend's transport: events on the page's own window, which reach a listener in
// another script world of the same document at once. A call goes out as a "__plink_out" event whose detail
// is the call's JSON text; the backend's relay sends answers and events back as "__plink_in" events with
// JSON text. Only code that can reach this very window, which no page of another origin can, dispatches
// on it.
inline constexpr std::string_view kWindowEventTransport =
    "(function(){var w=window,dispatch=w.dispatchEvent.bind(w),listen=w.addEventListener.bind(w),"
    "Ev=CustomEvent,text=JSON.stringify,parse=JSON.parse;"
    "return{post:function(m){dispatch(new Ev('__plink_out',{detail:text(m)}));},"
    "onMessage:function(cb){listen('__plink_in',function(e){var d=e.detail,m;"
    "if(typeof d!=='string')return;try{m=parse(d);}catch(x){return;}cb(m);});}};})()";

// The bridge script over the backend's transport: `transport_js` is a JS expression whose value has
// post(message) and onMessage(callback).
std::string page_bridge_script(std::string_view transport_js);

// The bridge script, then the start-at-logon, opener and updater companions, in that order.
std::vector<std::string> bridge_scripts(std::string_view transport_js);

}  // namespace plink
