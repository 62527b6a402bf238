#include "host/services/diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/config/app_context.h"
#include "host/lib/utf8/utf8.h"
#include "host/platform/app.h"
#include "host/shell/run_state.h"
#include "host/shell/user_agent.h"

namespace plink {
namespace {

constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Drops whole lines from the front while more than `keep` line feeds remain: the rest still begins at a
// line start and holds every line of the last `keep`.
void keep_last_lines(std::string& tail, std::size_t keep) {
  std::string_view text(tail);
  std::size_t feeds = 0;
  for (std::size_t pos = text.size(); pos > 0;) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string_view::npos) return;
    if (++feeds > keep) {
      tail.erase(0, pos + 1);
      return;
    }
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.emplace_back(text, start, end - start);
  }
  // The text after the last line feed counts only when it is not empty, and keeps its carriage return.
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

std::string read_value(Os& os, RegistryKey key, const char* name) {
  auto v = read_registry_string(os, key, name);
  return v ? *v : std::string();
}

}  // namespace

std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count, std::size_t piece_size) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
  if (!file || piece_size == 0) return {};
  std::vector<std::uint8_t> piece(piece_size);
  utf8::Validator validator;
  std::string tail;
  for (;;) {
    std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    if (n > 0) {
      if (!validator.feed(piece.data(), n)) return {};
      std::string_view text(reinterpret_cast<const char*>(piece.data()), n);
      // A piece that holds the whole tail replaces what was kept, without copying the rest of it.
      std::size_t feeds = 0;
      std::size_t cut = std::string_view::npos;
      for (std::size_t pos = n; pos > 0;) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string_view::npos) break;
        if (++feeds > count) {
          cut = pos;
          break;
        }
      }
      if (cut != std::string_view::npos) {
        tail.assign(text.substr(cut + 1));
      } else {
        tail.append(text);
        keep_last_lines(tail, count);
      }
    }
    if (n < piece.size()) break;
  }
  if (std::ferror(file.get()) || !validator.finish()) return {};
  auto lines = split_lines(tail);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

nlohmann::ordered_json diagnostics_report(App& app) {
  Metrics& metrics = get_state<Metrics>(app);
  std::string os_name = "windows";
  std::string os_build;
  if (auto key = app.os.open_registry_key(RegistryRoot::kLocalMachine, kVersionKey, registry_access::kRead)) {
    os_name = read_value(app.os, *key, "ProductName");
    std::string build = read_value(app.os, *key, "CurrentBuildNumber");
    std::string display = read_value(app.os, *key, "DisplayVersion");
    os_build = build + " (" + display + ")";
    app.os.close_registry_key(*key);
  }
  // One lock after the other, each only for its copy.
  std::optional<std::string> last_error;
  {
    std::lock_guard lock(metrics.last_error_mutex);
    last_error = metrics.last_error;
  }
  std::optional<std::filesystem::path> log_path;
  {
    std::lock_guard lock(metrics.log_path_mutex);
    log_path = metrics.log_path;
  }
  auto log_tail = nlohmann::ordered_json::array();
  if (log_path) {
    for (auto& line : read_log_tail(*log_path)) log_tail.push_back(std::move(line));
  }

  nlohmann::ordered_json j;
  j["app_version"] = kAppVersion;
  j["os_name"] = os_name;
  j["os_build"] = os_build;
  j["webview2_version"] = read_webview2_version(app.os);
  j["window_created_ms"] = metrics.window_created_ms.load(std::memory_order_relaxed);
  j["splash_ready_ms"] = metrics.splash_ready_ms.load(std::memory_order_relaxed);
  j["site_checked_ms"] = metrics.site_checked_ms.load(std::memory_order_relaxed);
  j["site_ok"] = metrics.site_ok.load(std::memory_order_relaxed);
  j["site_status"] = metrics.site_status.load(std::memory_order_relaxed);
  j["http_elapsed_ms"] = metrics.http_elapsed_ms.load(std::memory_order_relaxed);
  j["last_error"] = last_error ? nlohmann::ordered_json(*last_error) : nlohmann::ordered_json(nullptr);
  j["log_tail"] = std::move(log_tail);
  return j;
}

Result<nlohmann::ordered_json> get_diagnostics(App& app) {
  return diagnostics_report(app);
}

}  // namespace plink
