/*
 * Checks for an application update, either as the check_update command or at start-up. Both paths
 * build an updater from the app and ask check_for_update. The command answers the result as JSON.
 * The start-up path stays silent on any failure and, when an update exists and the sidebar webview
 * is present, runs a script that titles the settings button with the new version and adds a red
 * dot. The script is the two fixed JavaScript halves with the version placed between them, inside
 * a single-quoted string literal.
 */
#include "host/services/update_check.h"

#include "host/config/app_context.h"
#include "host/contracts/app.h"

namespace plink {
namespace {

constexpr std::string_view kBadgeHead =
    "(function(){try{"
    "var b=document.querySelector('.sb-item[data-action=\"settings\"]');"
    "if(!b)return;"
    "b.title='发现新版本 v";
constexpr std::string_view kBadgeTail =
    "，可在设置中更新';"
    "if(document.getElementById('__plink_upd_dot__'))return;"
    "var d=document.createElement('span');"
    "d.id='__plink_upd_dot__';"
    "d.style.cssText='position:absolute;top:7px;right:12px;width:8px;height:8px;"
    "border-radius:50%;background:#ff453a;box-shadow:0 0 6px rgba(255,69,58,.85);pointer-events:none';"
    "b.style.position='relative';"
    "b.appendChild(d);"
    "}catch(e){}})();";

// Without a context, the compiled-in version is reported.
std::string current_version_of(const App& app) {
  return app.context ? app.context->product.version_text : std::string(kAppVersion);
}

}  // namespace

nlohmann::ordered_json update_check_json(std::string_view current_version, const std::optional<AvailableUpdate>& update) {
  nlohmann::ordered_json j;
  j["available"] = update.has_value();
  j["current_version"] = std::string(current_version);
  // Without an update, version, notes and date are null; notes and date are also null when the
  // update lacks them.
  j["version"] = update ? nlohmann::ordered_json(update->version) : nlohmann::ordered_json(nullptr);
  j["notes"] = update && update->notes ? nlohmann::ordered_json(*update->notes) : nlohmann::ordered_json(nullptr);
  j["date"] = update && update->date ? nlohmann::ordered_json(rfc3339::format_display(*update->date))
                                     : nlohmann::ordered_json(nullptr);
  return j;
}

Result<nlohmann::ordered_json> check_update(App& app, const UpdateTrust& trust) {
  const std::string current = current_version_of(app);
  auto updater = build_updater(app);
  if (!updater) return Error{"更新器初始化失败: " + updater.error()};
  auto update = check_for_update(*updater, trust);
  if (!update) return Error{"检查更新失败: " + update.error()};
  return update_check_json(current, *update);
}

Result<nlohmann::ordered_json> check_update_command(App& app, const CommandCall&) { return check_update(app); }

void startup_update_check(App& app) { startup_update_check(app, UpdateTrust{}); }

void startup_update_check(App& app, const UpdateTrust& trust) {
  auto updater = build_updater(app);
  if (!updater) return;
  auto update = check_for_update(*updater, trust);
  // A failed check, no update, or a missing sidebar all end quietly; the script's evaluation
  // result is ignored too.
  if (!update || !*update) return;
  if (!app.shell.has_webview("sidebar")) return;
  (void)app.shell.eval_script("sidebar", update_badge_script((*update)->version));
}

std::string update_badge_script(std::string_view version) {
  std::string script(kBadgeHead);
  // A quote would close the script's single-quoted literal early, so quotes are dropped: "1.2'3"
  // becomes "1.23". The script itself returns before adding a second dot when one already exists,
  // but it still updates the title.
  for (char c : version) {
    if (c != '\'') script += c;
  }
  script += kBadgeTail;
  return script;
}

}  // namespace plink
