// Prints a page script for a transport expression, for the browser tests of the bridge.
// Usage: bridge_script_print <transport-js> [index]   (index into bridge_scripts; default: the bridge)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/config/bridge_scripts.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <transport-js> [index]\n", argv[0]);
    return 2;
  }
  std::string out;
  if (argc == 3) {
    const auto scripts = plink::bridge_scripts(argv[1]);
    const unsigned long index = std::strtoul(argv[2], nullptr, 10);
    if (index >= scripts.size()) return 2;
    out = scripts[index];
  } else {
    out = plink::page_bridge_script(argv[1]);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
