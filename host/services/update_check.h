// The update check: the check_update command and the start-up check with its sidebar badge.
// check_update runs as a task; startup_update_check on its own thread. Neither blocks the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/contracts/shell.h"
#include "host/lib/result.h"
#include "host/services/updater.h"

namespace plink {

struct App;

// UpdateCheckResult: available, current_version, version, notes, date, in that order.
nlohmann::ordered_json update_check_json(std::string_view current_version, const std::optional<AvailableUpdate>& update);

// The command's result or its failure text ("更新器初始化失败: {}", "检查更新失败: {}").
Result<nlohmann::ordered_json> check_update(App& app, const UpdateTrust& trust = {});
Result<nlohmann::ordered_json> check_update_command(App& app, const CommandCall& call);

// Body of the start-up update thread: runs the check to completion, reports nothing.
void startup_update_check(App& app);
void startup_update_check(App& app, const UpdateTrust& trust);

// The sidebar script that marks the settings button; "'" characters are dropped from the version.
std::string update_badge_script(std::string_view version);

}  // namespace plink
