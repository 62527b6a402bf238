// The facility of the updater, registered at start-up.
#pragma once

#include "host/platform/app.h"

namespace plink {

Facility updater_facility();

}  // namespace plink
