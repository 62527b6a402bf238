// Decodes arbitrary text; whatever decodes must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/lib/base64/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = plink::base64::decode(text);
  if (d.ok() && plink::base64::encode(d.value()) != text) __builtin_trap();
  if (!d.ok() && d.error().empty()) __builtin_trap();
  return 0;
}
