// The run log "launcher.log": one stamped line per call, appended; every failure is swallowed.
// Called from worker threads and the settings-window thread; the log_path lock serialises all writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace plink {

struct App;

void log_line(App& app, std::string_view message);

// "[{unix seconds}][+{elapsed}ms] {message}\n"
std::string format_log_line(std::uint64_t unix_seconds, std::uint64_t elapsed_ms, std::string_view message);
// Whole seconds since 1970-01-01 UTC; 0 for a clock before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

}  // namespace plink
