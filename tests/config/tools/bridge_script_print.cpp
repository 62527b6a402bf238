// Prints the page scripts for a transport expression, for the browser tests of the bridge.
// Usage: bridge_script_print <transport-js> [--all]   (--all: the bridge and its companions)
#include <cstdio>
#include <string>
#include <string_view>

#include "host/config/bridge_scripts.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <transport-js> [--all]\n", argv[0]);
    return 2;
  }
  std::string out;
  if (argc == 3 && std::string_view(argv[2]) == "--all") {
    for (const std::string& script : plink::bridge_scripts(argv[1])) out += script + "\n";
  } else {
    out = plink::page_bridge_script(argv[1]);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
