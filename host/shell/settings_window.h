// The one settings window: opened or brought forward from the main thread, built on a thread of its own.
#pragma once

#include "host/lib/result.h"

namespace plink {

struct App;

// Always succeeds; returns without waiting for a build.
Status open_settings(App& app);
void create_settings_window(App& app);

}  // namespace plink
