// The user's navigation and window actions, and immersive mode. Main thread or a private-URL thread.
#pragma once

#include <string_view>

#include "host/lib/result.h"

namespace plink {

struct App;

Status nav_action(App& app, std::string_view action);
Status toggle_immersive(App& app);

}  // namespace plink
