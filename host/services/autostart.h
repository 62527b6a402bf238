// Start at logon: the facility registered last at start-up and the get_autostart / set_autostart commands.
// On Windows the Run and StartupApproved registry values; on Linux an XDG autostart entry. Main thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/contracts/app.h"

namespace plink {

// The facility's state, fixed for the run.
struct AutostartSettings {
  std::string value_name;       // the product name
  std::string executable_path;  // the running executable
  std::vector<std::string> arguments;
};

// The registry algorithm (machine first, the user's root when the machine denies access).
Result<bool> registry_autostart_enabled(Os& os, const AutostartSettings& settings);
Status registry_enable_autostart(Os& os, const AutostartSettings& settings);
Status registry_disable_autostart(Os& os, const AutostartSettings& settings);

// The same three operations over "<config home>/autostart/<value name>.desktop".
Result<bool> xdg_autostart_enabled(Os& os, const AutostartSettings& settings);
Status xdg_enable_autostart(Os& os, const AutostartSettings& settings);
Status xdg_disable_autostart(Os& os, const AutostartSettings& settings);

// The facility's operations on this platform, through its state.
Result<bool> autostart_is_enabled(App& app);
Status autostart_enable(App& app);
Status autostart_disable(App& app);

Facility autostart_facility();

// The commands.
Result<nlohmann::ordered_json> get_autostart(App& app);
Result<nlohmann::ordered_json> set_autostart(App& app, const CommandCall& call);

}  // namespace plink
