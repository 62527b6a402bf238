#include "host/services/opener.h"

namespace plink {

// Placeholder until the default-browser opener lands: nothing to set up.
Facility opener_facility() { return Facility{"opener", nullptr}; }

}  // namespace plink
