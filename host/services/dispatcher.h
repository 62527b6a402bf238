// The command dispatcher: the program's twelve host commands, called by the shell on the main thread.
#pragma once

#include <span>

#include "host/contracts/app.h"
#include "host/services/command_table.h"

namespace plink {

// Whether the name was one of the program's commands (the call is then answered, now or by a task).
bool dispatch_command(App& app, CommandCall call);

// As dispatch_command, over the given rows.
bool dispatch_from(App& app, CommandCall call, std::span<const CommandSpec> table);

}  // namespace plink
