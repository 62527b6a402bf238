// The shell on GTK 3 + WebKitGTK 4.1: the desktop program on Linux.
// Construct it on the thread that will run the event loop; that thread is the main thread.
#pragma once

#include <memory>

#include "host/platform/app.h"

namespace plink {

// The page world's end of the bridge transport: window messages to and from the backend's relay.
inline constexpr char kPageTransportJs[] =
    "{post: function (m) { window.postMessage({__plink_out: m}, '*'); },"
    " onMessage: function (cb) { window.addEventListener('message', function (e) {"
    " if (e.source === window && e.data && typeof e.data === 'object' && '__plink_in' in e.data) cb(e.data.__plink_in);"
    " }); }}";

// Initialises GTK; a machine without a display is a fatal stop.
std::unique_ptr<Shell> make_gtk_shell();

// Lets tests drive the shell by iterating the main context themselves instead of run_event_loop.
void attach_app_for_testing(Shell& shell, App& app);

}  // namespace plink
