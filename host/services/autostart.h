// The facility of start-with-Windows, registered at start-up.
#pragma once

#include "host/platform/app.h"

namespace plink {

Facility autostart_facility();

}  // namespace plink
