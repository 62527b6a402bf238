// The facility of the default-browser opener, registered at start-up.
#pragma once

#include "host/platform/app.h"

namespace plink {

Facility opener_facility();

}  // namespace plink
