// Prints the injected scripts as one JSON object, for the browser tests of the scripts.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/shell/immersive_scripts.h"
#include "host/shell/site_scripts.h"
#include "plink_build_config.h"

int main() {
  nlohmann::json scripts{
      {"site_domain", plink::build::kSiteDomain},
      {"content_init", plink::content_init_script()},
      {"iframe_heal", plink::iframe_heal_script()},
      {"immersive_flag", plink::immersive_flag_script()},
      {"immersive_on", plink::immersive_on_script()},
      {"immersive_off", plink::immersive_off_script()},
  };
  std::puts(scripts.dump().c_str());
  return 0;
}
