#include "host/shell/settings_window.h"

namespace plink {

// Placeholder until the settings window lands.
Status open_settings(App&) { return {}; }
void create_settings_window(App&) {}

}  // namespace plink
