#include "host/services/dispatcher.h"

namespace plink {

// Placeholder until the dispatcher lands: no command is known yet.
bool dispatch_command(App&, CommandCall) { return false; }

}  // namespace plink
