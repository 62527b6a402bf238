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

namespace plink {

struct App;

// The last `count` lines of a UTF-8 text file by the run log's line rules; empty when the file cannot be
// read or holds invalid UTF-8 anywhere. Reads in pieces of `piece_size` bytes and keeps only the tail.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count = 30,
                                       std::size_t piece_size = std::size_t{1} << 17);

// The twelve keys in their order; dump() gives the compact text.
nlohmann::ordered_json diagnostics_report(App& app);

// The command.
Result<nlohmann::ordered_json> get_diagnostics(App& app);

}  // namespace plink
