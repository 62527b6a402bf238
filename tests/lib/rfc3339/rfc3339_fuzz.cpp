// Parses arbitrary text; an accepted date must be valid and must display.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/lib/rfc3339/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = plink::rfc3339::parse(text);
  // A rejection must carry a message, and nothing else is checked for it.
  if (!r.ok()) {
    if (r.error().empty()) __builtin_trap();
    return 0;
  }
  const auto& dt = r.value();
  // Bounds every accepted field. The second may be 60 for a leap second, and the offset must stay
  // strictly within one day, so 86400 and -86400 are themselves out of range.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 ||
      dt.second > 60 || dt.nanosecond > 999999999U || dt.offset_seconds <= -86400 || dt.offset_seconds >= 86400) {
    __builtin_trap();
  }
  // Every date the parser accepts must also give some display text.
  if (plink::rfc3339::format_display(dt).empty()) __builtin_trap();
  return 0;
}
