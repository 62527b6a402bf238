#include "host/services/autostart.h"

namespace plink {

// Placeholder until start-with-Windows lands: nothing to set up.
Facility autostart_facility() { return Facility{"autostart", nullptr}; }

}  // namespace plink
