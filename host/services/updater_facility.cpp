#include "host/services/updater_facility.h"

namespace plink {

// Placeholder until the updater lands: nothing to set up.
Facility updater_facility() { return Facility{"updater_facility", nullptr}; }

}  // namespace plink
