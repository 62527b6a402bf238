#include "host/shell/site_scripts.h"

namespace plink {

// Placeholders until the site scripts land.
std::string content_init_script() { return "(function(){})();"; }
std::string iframe_heal_script() { return "(function(){})();"; }
std::string immersive_flag_script() { return "(function(){})();"; }

}  // namespace plink
