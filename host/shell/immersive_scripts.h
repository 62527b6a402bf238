// The scripts that switch the site's page marks with immersive mode. Pure functions, any thread.
#pragma once

#include <string>

namespace plink {

// Sets the marks and shows the hint pill for about five seconds.
std::string immersive_on_script();
// Clears the marks and removes the hint pill.
std::string immersive_off_script();

}  // namespace plink
