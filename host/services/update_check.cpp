#include "host/services/update_check.h"

namespace plink {

// Placeholder until the updater lands.
void startup_update_check(App&) {}

}  // namespace plink
