/*
 * Records the run's start instant once, as nanoseconds since the steady clock's epoch, in a
 * process-wide atomic. It derives elapsed milliseconds from it for callers such as the run log's
 * stamps. Before the instant is stored, start_instant gives nothing and elapsed_since_start_ms
 * gives 0.
 */
#include "host/shell/run_state.h"

#include <limits>

namespace plink {
namespace {

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> g_start_ns{kUnset};

}  // namespace

void init_start_instant(Instant instant) {
  std::int64_t expected = kUnset;
  std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  // The exchange succeeds only while the slot still holds kUnset, so only the first call from any
  // thread stores; later calls fail quietly.
  g_start_ns.compare_exchange_strong(expected, ns);
}

std::optional<Instant> start_instant() {
  std::int64_t ns = g_start_ns.load();
  if (ns == kUnset) return std::nullopt;
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(ns)));
}

std::uint64_t elapsed_ms(Instant from, Instant to) {
  if (to <= from) return 0;
  auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
  // Splits the count into whole seconds and remainder, e.g. 2'345'678'901 ns gives 2*1000 + 345 =
  // 2345 ms.
  return (ns / 1'000'000'000u) * 1000u + (ns % 1'000'000'000u) / 1'000'000u;
}

std::uint64_t elapsed_since_start_ms() {
  auto start = start_instant();
  if (!start) return 0;
  return elapsed_ms(*start, monotonic_now());
}

}  // namespace plink
