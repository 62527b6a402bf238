// The shell on GTK 3 + WebKitGTK 4.1: the desktop program on Linux.
// Construct it on the thread that will run the event loop; that thread is the main thread.
#pragma once

#include <memory>

#include "host/platform/app.h"

namespace plink {

// Touches no display until open_display.
std::unique_ptr<Shell> make_gtk_shell();

// Lets tests drive the shell by iterating the main context themselves instead of run_event_loop.
void attach_app_for_testing(Shell& shell, App& app);

}  // namespace plink
