#include "host/services/dispatcher.h"

#include <memory>
#include <string>

#include "host/contracts/runtime.h"

namespace plink {

bool dispatch_command(App& app, CommandCall call) { return dispatch_from(app, std::move(call), command_table()); }

bool dispatch_from(App& app, CommandCall call, std::span<const CommandSpec> table) {
  // Host commands serve the program's own pages only; nothing runs for another origin.
  if (!call.local_origin) {
    call.answer(Error{"Command " + call.name + " not allowed by ACL"});
    return true;
  }
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& row : table) {
    if (row.name == call.name) {
      spec = &row;
      break;
    }
  }
  if (!spec) return false;
  if (spec->thread == CommandThread::kMain) {
    auto result = spec->handler(app, call);
    call.answer(std::move(result));
    return true;
  }
  CommandHandler handler = spec->handler;
  // The application handle lives for the whole process, so the task may outlive the calling page.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  spawn_task([&app, handler, owned] { owned->answer(handler(app, *owned)); });
  return true;
}

}  // namespace plink
