/*
 * Dispatches the three autostart operations to the registry implementation on Windows and to the
 * XDG one elsewhere, with the choice fixed at compile time. Each operation reads AutostartSettings
 * from the app's state store. The facility places those settings at start-up, so the operations
 * and the two commands depend on it having run first.
 */
#include "host/services/autostart.h"

#include <memory>

#include "host/config/app_context.h"
#include "host/lib/command_args/command_args.h"

namespace plink {

Result<bool> autostart_is_enabled(App& app) {
  auto& settings = get_state<AutostartSettings>(app);
#if defined(_WIN32)
  return registry_autostart_enabled(app.os, settings);
#else
  return xdg_autostart_enabled(app.os, settings);
#endif
}

Status autostart_enable(App& app) {
  auto& settings = get_state<AutostartSettings>(app);
#if defined(_WIN32)
  return registry_enable_autostart(app.os, settings);
#else
  return xdg_enable_autostart(app.os, settings);
#endif
}

Status autostart_disable(App& app) {
  auto& settings = get_state<AutostartSettings>(app);
#if defined(_WIN32)
  return registry_disable_autostart(app.os, settings);
#else
  return xdg_disable_autostart(app.os, settings);
#endif
}

Facility autostart_facility() {
  // Fails the facility when the executable path cannot be found; otherwise the settings use
  // kProductName as the entry name and carry no arguments.
  return Facility{"autostart", [](App& app) -> Status {
                    auto exe = app.os.executable_path();
                    if (!exe) return exe.failure();
                    app.states.place(std::make_unique<AutostartSettings>(
                        AutostartSettings{kProductName, exe->string(), {}}));
                    return {};
                  }};
}

Result<nlohmann::ordered_json> get_autostart(App& app) {
  auto enabled = autostart_is_enabled(app);
  if (!enabled) return enabled.failure();
  return nlohmann::ordered_json(*enabled);
}

Result<nlohmann::ordered_json> set_autostart(App& app, const CommandCall& call) {
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  auto enabled = args::read_command_arg(payload, "set_autostart", "enabled", args::ArgType::kBool);
  if (!enabled) return enabled.failure();
  // true enables and false disables, and either way a success is answered with JSON null.
  Status done = enabled->get<bool>() ? autostart_enable(app) : autostart_disable(app);
  if (!done) return done.failure();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace plink
