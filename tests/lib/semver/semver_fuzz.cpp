// Parses arbitrary text; whatever parses must print back to itself and compare equal to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/lib/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = plink::semver::parse(text);
  if (!v.ok()) {
    if (v.error().empty()) __builtin_trap();
    return 0;
  }
  if (plink::semver::to_string(v.value()) != text) __builtin_trap();
  if (plink::semver::compare(v.value(), v.value()) != 0) __builtin_trap();
  return 0;
}
