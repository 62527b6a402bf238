/*
 * Defines the table that maps each command name to the thread it runs on and to its handler, plus
 * the small handlers that live here. Every handler shares one shape: it takes the App and the
 * CommandCall and returns JSON or a failure. Several wrap a Status with null_or_failure, so their
 * success answers null. Handlers that take arguments read named fields of the JSON payload through
 * read_command_arg and pass its failure straight back.
 */
#include "host/services/command_table.h"

#include <array>
#include <string>

#include "host/lib/command_args/command_args.h"
#include "host/services/autostart.h"
#include "host/services/browsing_data.h"
#include "host/services/diagnostics.h"
#include "host/services/early_probe.h"
#include "host/services/opener.h"
#include "host/services/site_probe.h"
#include "host/services/update_check.h"
#include "host/services/update_install.h"
#include "host/shell/nav_action.h"
#include "host/shell/run_state.h"
#include "host/shell/settings_window.h"
#include "plink_build_config.h"

namespace plink {
namespace {

Result<nlohmann::ordered_json> check_site_command(App& app, const CommandCall& call) {
  // The start page's first call: start-up probed already.
  if (auto early = take_early_site_probe(app, call.view_label)) {
    if (!*early) return early->failure();
    return site_check_json(**early);
  }
  return check_site(app, get_state<Metrics>(app));
}
Result<nlohmann::ordered_json> get_autostart_command(App& app, const CommandCall&) { return get_autostart(app); }
Result<nlohmann::ordered_json> get_diagnostics_command(App& app, const CommandCall&) { return get_diagnostics(app); }
Result<nlohmann::ordered_json> clear_browsing_data_command(App& app, const CommandCall&) { return clear_browsing_data(app); }

// Names are matched exactly; add a command by adding its row.
constexpr std::array kCommands{
    CommandSpec{"quit_app", CommandThread::kMain, quit_app_command},
    CommandSpec{"open_settings", CommandThread::kMain, open_settings_command},
    CommandSpec{"nav_action", CommandThread::kMain, nav_action_command},
    CommandSpec{"open_official", CommandThread::kMain, open_official_command},
    CommandSpec{"report_splash_shown", CommandThread::kMain, report_splash_shown_command},
    CommandSpec{"check_site", CommandThread::kTask, check_site_command},
    CommandSpec{"get_autostart", CommandThread::kMain, get_autostart_command},
    CommandSpec{"set_autostart", CommandThread::kMain, set_autostart},
    CommandSpec{"get_diagnostics", CommandThread::kMain, get_diagnostics_command},
    CommandSpec{"clear_browsing_data", CommandThread::kTask, clear_browsing_data_command},
    CommandSpec{"check_update", CommandThread::kTask, check_update_command},
    CommandSpec{"install_update", CommandThread::kTask, install_update_command},
};

// Turns a Status into a command answer: the failure, or JSON null on success.
Result<nlohmann::ordered_json> null_or_failure(const Status& done) {
  if (!done) return done.failure();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const nlohmann::json* json_payload(const CommandCall& call) { return std::get_if<nlohmann::json>(&call.payload); }

Result<nlohmann::ordered_json> quit_app_command(App& app, const CommandCall&) {
  // When the request cannot be posted the process ends here and no answer is sent.
  exit_app(app, 0);
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> open_official_command(App& app, const CommandCall&) {
  std::string site_root = std::string("https://") + build::kSiteDomain + "/";
  return null_or_failure(open_with_opener(app, site_root));
}

Result<nlohmann::ordered_json> report_splash_shown_command(App& app, const CommandCall& call) {
  auto& metrics = get_state<Metrics>(app);
  // The ms field must read as an unsigned 64-bit value; it is then stored with relaxed ordering,
  // which orders nothing else around the store.
  auto ms = args::read_command_arg(json_payload(call), call.name, "ms", args::ArgType::kU64);
  if (!ms) return ms.failure();
  metrics.splash_ready_ms.store(ms->get<std::uint64_t>(), std::memory_order_relaxed);
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> open_settings_command(App& app, const CommandCall&) {
  return null_or_failure(open_settings(app));
}

Result<nlohmann::ordered_json> nav_action_command(App& app, const CommandCall& call) {
  auto action = args::read_command_arg(json_payload(call), call.name, "action", args::ArgType::kString);
  if (!action) return action.failure();
  // A missing or non-string action field fails before nav_action is called; otherwise the string
  // is passed by reference.
  return null_or_failure(nav_action(app, action->get_ref<const std::string&>()));
}

}  // namespace plink
