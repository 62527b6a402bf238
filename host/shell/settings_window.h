// The one settings window: opened or brought forward from the main thread, built on a thread of its own.
#pragma once

#include "host/lib/result.h"

namespace plink {

struct App;

// Always succeeds; returns without waiting for a build.
Status open_settings(App& app);
// Body of the build thread: blocks until the window exists; a failure goes to the run log only.
void create_settings_window(App& app);

// Whether a build started by open_settings has not ended yet.
bool settings_window_creating_for_testing();

}  // namespace plink
