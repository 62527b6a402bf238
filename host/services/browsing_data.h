// The clear_browsing_data command: clears the views' website data, then restores the immersive mark.
// Runs as a task; the clearing and the script are posted to the event loop in that order.
#pragma once

#include <nlohmann/json.hpp>

#include "host/lib/result.h"

namespace plink {

struct App;

Result<nlohmann::ordered_json> clear_browsing_data(App& app);

}  // namespace plink
