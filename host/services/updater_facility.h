// The facility of the updater, registered at start-up.
#pragma once

#include "host/contracts/app.h"

namespace plink {

Facility updater_facility();

}  // namespace plink
