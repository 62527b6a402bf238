// The shell's command bridge: every call of a page arrives here on the main thread; "plugin:" names go to
// the shell's own command groups, every other name to the program's dispatcher. Also the event listeners.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/contracts/app.h"

namespace plink {

// A command of a shell plugin group that a higher layer carries out; the bridge has checked its grant.
using PluginCommand = std::function<Result<nlohmann::ordered_json>(App& app, const nlohmann::json* payload)>;

// The plugin commands the bridge does not carry itself, handed down at start-up by their owners.
struct PluginCommands {
  PluginCommand open_url;  // "plugin:opener|open_url"
};

// Answers the call exactly once (now, or later from a task).
void route_page_call(App& app, CommandCall call);

// Delivers an event to every listener of every page; failures are ignored. Any thread.
void emit_event(App& app, std::string_view event, const nlohmann::json& payload);

// Forgets the listeners of a view whose page went away (a new document or a closed view).
void drop_view_listeners(App& app, std::string_view view);

}  // namespace plink
