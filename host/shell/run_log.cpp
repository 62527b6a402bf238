#include "host/shell/run_log.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/contracts/file_io.h"
#include "host/lib/utf8/utf8.h"
#include "host/shell/run_state.h"

namespace plink {
namespace {

// A known folder's path that can hold the log; empty or relative paths are of no use.
std::optional<std::filesystem::path> usable_folder(Os& os, KnownFolder folder) {
  auto path = os.known_folder(folder);
  if (!path || path->empty() || !path->is_absolute()) return std::nullopt;
  return *path;
}

std::optional<std::filesystem::path> resolve_log_folder(Os& os) {
  if (auto local = usable_folder(os, KnownFolder::kLocalAppData)) return *local / kIdentifier / "logs";
  if (auto roaming = usable_folder(os, KnownFolder::kRoamingAppData)) return *roaming / kIdentifier;
  return std::nullopt;
}

}  // namespace

std::string format_log_line(std::uint64_t unix_secs, std::uint64_t elapsed, std::string_view message) {
  std::string line = "[" + std::to_string(unix_secs) + "][+" + std::to_string(elapsed) + "ms] ";
  // Messages carry outside texts (library and system messages, URLs); one stray byte would make the whole
  // file unreadable as UTF-8 for the diagnostics report, for good, since the file only grows.
  line.append(utf8::to_valid(message));
  line += '\n';
  return line;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void log_line(App& app, std::string_view message) {
  Metrics* metrics = app.states.get<Metrics>();
  if (!metrics) return;
  std::lock_guard lock(metrics->log_path_mutex);
  if (!metrics->log_path) {
    auto folder = resolve_log_folder(app.os);
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    metrics->log_path = *folder / "launcher.log";
  }
  std::uint64_t now = unix_seconds(std::chrono::system_clock::now());
  // A line cut short (a full disk) would end the file inside a character, and the file only grows:
  // one that cannot be written whole is not written at all.
  (void)append_whole(*metrics->log_path, format_log_line(now, elapsed_since_start_ms(), message));
}

}  // namespace plink
