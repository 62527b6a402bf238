// Fixed scripts injected into the site's pages in the content view.
#pragma once

#include <string>

namespace plink {

std::string content_init_script();
std::string iframe_heal_script();
std::string immersive_flag_script();

}  // namespace plink
