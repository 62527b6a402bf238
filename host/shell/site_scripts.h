// Fixed scripts injected into the site's pages in the content view; built from the site's domain.
// Pure functions, any thread.
#pragma once

#include <string>

namespace plink {

std::string content_init_script();
std::string iframe_heal_script();
std::string immersive_flag_script();

}  // namespace plink
