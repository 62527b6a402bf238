// The command dispatcher: the program's twelve host commands, called by the shell on the main thread.
#pragma once

#include "host/platform/app.h"

namespace plink {

// Whether the name was one of the program's commands (the call is then answered, now or by a task).
bool dispatch_command(App& app, CommandCall call);

}  // namespace plink
