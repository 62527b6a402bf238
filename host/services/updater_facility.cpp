#include "host/services/updater_facility.h"

#include "host/config/app_context.h"
#include "host/services/updater.h"

namespace plink {

// The settings are built in; a non-https endpoint is a build fault that stops start-up.
Facility updater_facility() {
  return Facility{"updater", [](App& app) -> Status {
                    if (!app.context) return {};
                    const auto& plugins = app.context->config.plugins;
                    auto it = plugins.find("updater");
                    if (it == plugins.end()) return {};
                    return check_endpoint_security(*it);
                  }};
}

}  // namespace plink
