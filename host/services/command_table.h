// The program's host commands: one row per command, read by the dispatcher on the main thread.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/contracts/app.h"
#include "host/lib/result.h"

namespace plink {

enum class CommandThread {
  kMain,  // runs inside the dispatcher call
  kTask,  // runs on the asynchronous runtime and answers when it ends
};

// Runs one command; the answer is its result or its failure text. Task handlers run on a worker thread.
using CommandHandler = Result<nlohmann::ordered_json> (*)(App& app, const CommandCall& call);

struct CommandSpec {
  std::string_view name;
  CommandThread thread;
  CommandHandler handler;
};

std::span<const CommandSpec> command_table();

// The commands that live in the dispatcher itself.
Result<nlohmann::ordered_json> quit_app_command(App& app, const CommandCall& call);
Result<nlohmann::ordered_json> open_official_command(App& app, const CommandCall& call);
Result<nlohmann::ordered_json> report_splash_shown_command(App& app, const CommandCall& call);
Result<nlohmann::ordered_json> open_settings_command(App& app, const CommandCall& call);
Result<nlohmann::ordered_json> nav_action_command(App& app, const CommandCall& call);

// The JSON argument object of a call, or nullptr for a byte payload.
const nlohmann::json* json_payload(const CommandCall& call);

}  // namespace plink
