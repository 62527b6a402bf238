// The update check: the check_update command and the start-up check with its sidebar badge.
#pragma once

namespace plink {

struct App;

// Body of the start-up update thread: runs the check to completion, reports nothing.
void startup_update_check(App& app);

}  // namespace plink
