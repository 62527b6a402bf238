// The get_diagnostics command: version, system, runtime, this run's metrics and the run log's last lines.
// Runs on the main thread; only reads, never fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"
#include "host/services/log_tail.h"

namespace plink {

struct App;

// The twelve keys in their order; dump() gives the compact text.
nlohmann::ordered_json diagnostics_report(App& app);

// The command.
Result<nlohmann::ordered_json> get_diagnostics(App& app);

}  // namespace plink
