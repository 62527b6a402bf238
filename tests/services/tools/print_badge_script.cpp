// Prints the start-up update badge script for a version, for the browser tests of the sidebar.
// Usage: print_badge_script <version>
#include <cstdio>
#include <string>

#include "host/services/update_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <version>\n", argv[0]);
    return 2;
  }
  const std::string script = plink::update_badge_script(argv[1]);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
