// The records shared by the shell and the services for the whole run: start instant, metrics, immersive flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace plink {

using Instant = std::chrono::steady_clock::time_point;

inline Instant monotonic_now() { return std::chrono::steady_clock::now(); }

// Stores the instant unless one is already stored; later calls change nothing.
void init_start_instant(Instant instant);
std::optional<Instant> start_instant();
// Milliseconds since the start instant; 0 while it is unset or when the clock reads earlier.
std::uint64_t elapsed_since_start_ms();
// Whole milliseconds from `from` to `to` (seconds x 1000 + nanoseconds / 1e6); 0 when `to` is not later.
std::uint64_t elapsed_ms(Instant from, Instant to);

struct Metrics {
  std::atomic<std::uint64_t> window_created_ms{0};
  std::atomic<std::uint64_t> splash_ready_ms{0};
  std::atomic<std::uint64_t> site_checked_ms{0};
  std::atomic<bool> site_ok{false};
  std::atomic<std::uint64_t> site_status{0};
  std::atomic<std::uint64_t> http_elapsed_ms{0};

  std::mutex last_error_mutex;
  std::optional<std::string> last_error;  // guarded by last_error_mutex

  std::mutex log_path_mutex;  // also serialises every write to the run log
  std::optional<std::filesystem::path> log_path;  // guarded by log_path_mutex
};

struct Immersive {
  std::atomic<bool> on{false};
};

}  // namespace plink
