#include "host/services/browsing_data.h"

#include "host/contracts/app.h"
#include "host/shell/run_state.h"
#include "host/shell/site_scripts.h"

namespace plink {

Result<nlohmann::ordered_json> clear_browsing_data(App& app) {
  if (!app.shell.has_webview("content")) return Error{"内容视图不存在"};
  auto cleared = app.shell.clear_webview_data("content");
  if (!cleared) return Error{"清理失败: " + cleared.error()};
  // Read after the clearing was posted, so the script lands behind it in the queue.
  if (get_state<Immersive>(app).on.load()) (void)app.shell.eval_script("content", immersive_flag_script());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace plink
