// RFC 3339 date-times: parsing with the date reader's messages, and the update check's display form. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/lib/result.h"

namespace plink::rfc3339 {

// A date-time as written: local fields plus the offset from UTC that they carry.
struct DateTime {
  std::int32_t year = 0;
  std::uint8_t month = 1;   // 1..12
  std::uint8_t day = 1;     // 1..days of the month
  std::uint8_t hour = 0;    // 0..23
  std::uint8_t minute = 0;  // 0..59
  std::uint8_t second = 0;  // 0..60, 60 being a leap second
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC is positive

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Errors: "premature end of input", "input contains invalid characters", "input is out of range", "trailing input".
plink::Result<DateTime> parse(std::string_view text);

// "2025-03-01 8:05:00.0 +00:00:00": hour unpadded, fraction without trailing zeros, offset with seconds.
std::string format_display(const DateTime& dt);

}  // namespace plink::rfc3339
