/*
 * Parses RFC 3339 date-times and renders them for display. A Reader holds the text, a cursor and
 * the first failure message. Each read_* step advances the cursor and returns false through
 * fail(), so the && chain in parse stops at the first error and that message becomes the Error
 * text. parse then rejects any text left after the offset. format_display accepts any DateTime,
 * parsed or built by hand.
 */
#include "host/lib/rfc3339/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace plink::rfc3339 {
namespace {

constexpr char kPremature[] = "premature end of input";
constexpr char kInvalid[] = "input contains invalid characters";
constexpr char kRange[] = "input is out of range";
constexpr char kTrailing[] = "trailing input";

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int32_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1..12; read_date's short-circuit makes sure of that before calling.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  const char* error = nullptr;

  // Returns false so that a failing step can end a && chain in one expression; error points at one
  // of the constant messages above.
  bool fail(const char* e) {
    error = e;
    return false;
  }
  // Reads exactly count digits with no sign; a short run fails as premature and a non-digit fails
  // as invalid.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      if (pos >= in.size()) return fail(kPremature);
      const char c = in[pos];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
    }
    return true;
  }
  bool number(int count, int max, int& out) {
    if (!digits(count, out)) return false;
    // The range check comes only after the digits are read, so a month of "13" gives the range
    // message, not the invalid one.
    return out <= max || fail(kRange);
  }
  bool literal(char c) {
    if (pos >= in.size()) return fail(kPremature);
    if (in[pos] != c) return fail(kInvalid);
    ++pos;
    return true;
  }
  bool one_of(std::string_view set, char& out) {
    if (pos >= in.size()) return fail(kPremature);
    if (set.find(in[pos]) == std::string_view::npos) return fail(kInvalid);
    out = in[pos++];
    return true;
  }
};

bool read_date(Reader& r, DateTime& dt) {
  int year = 0, month = 0, day = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.number(2, 12, month) || !r.literal('-') || !r.digits(2, day)) {
    return false;
  }
  // Month 0 and the day limit are checked here because the limit needs both year and month:
  // "2023-02-29" fails as out of range, while "2024-02-29" passes.
  if (month < 1 || day < 1 || day > days_in_month(year, month)) return r.fail(kRange);
  dt.year = year;
  dt.month = static_cast<std::uint8_t>(month);
  dt.day = static_cast<std::uint8_t>(day);
  return true;
}

bool read_fraction(Reader& r, DateTime& dt) {
  // No '.' means no fraction, and nanosecond keeps its default of 0.
  if (r.pos >= r.in.size() || r.in[r.pos] != '.') return true;
  ++r.pos;
  const std::size_t start = r.pos;
  std::uint32_t nanos = 0;
  while (r.pos < r.in.size() && r.in[r.pos] >= '0' && r.in[r.pos] <= '9') {
    // Digits beyond nanoseconds are read and dropped.
    if (r.pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.in[r.pos] - '0');
    ++r.pos;
  }
  // A '.' must be followed by a digit: at the end of input that is premature, and before any other
  // character it is invalid.
  if (r.pos == start) return r.fail(r.pos >= r.in.size() ? kPremature : kInvalid);
  // Scales short fractions up to nine digits: ".5" reads 5, then eight multiplications give
  // 500000000.
  for (std::size_t n = r.pos - start; n < 9; ++n) nanos *= 10;
  dt.nanosecond = nanos;
  return true;
}

bool read_time(Reader& r, DateTime& dt) {
  int hour = 0, minute = 0, second = 0;
  // Second 60 is a leap second; it is kept as written, at any minute, since local offsets shift it.
  if (!r.number(2, 23, hour) || !r.literal(':') || !r.number(2, 59, minute) || !r.literal(':') ||
      !r.number(2, 60, second) || !read_fraction(r, dt)) {
    return false;
  }
  dt.hour = static_cast<std::uint8_t>(hour);
  dt.minute = static_cast<std::uint8_t>(minute);
  dt.second = static_cast<std::uint8_t>(second);
  return true;
}

bool read_offset(Reader& r, DateTime& dt) {
  char sign = 0;
  // 'Z' or 'z' means UTC; otherwise a sign and hh:mm follow.
  if (!r.one_of("Zz+-", sign)) return false;
  if (sign == 'Z' || sign == 'z') {
    dt.offset_seconds = 0;
    return true;
  }
  int hours = 0, minutes = 0;
  if (!r.number(2, 23, hours) || !r.literal(':') || !r.number(2, 59, minutes)) return false;
  // "+05:30" gives 19800, and "-05:30" gives -19800.
  const int offset = hours * 3600 + minutes * 60;
  dt.offset_seconds = sign == '-' ? -offset : offset;  // "-00:00" (unknown local offset) reads as UTC
  return true;
}

}  // namespace

plink::Result<DateTime> parse(std::string_view text) {
  Reader r{text};
  DateTime dt;
  char separator = 0;
  // The separator is read only to check it and is not stored.
  const bool ok = read_date(r, dt) && r.one_of("Tt ", separator) && read_time(r, dt) && read_offset(r, dt);
  if (!ok) return plink::make_error(r.error);
  // Text that parses fully but has more after it, such as a second offset, is reported as
  // trailing.
  if (r.pos != text.size()) return plink::make_error(kTrailing);
  return dt;
}

std::string format_display(const DateTime& dt) {
  char year[16];
  if (dt.year > 9999) {
    std::snprintf(year, sizeof year, "+%d", dt.year);
  } else if (dt.year < 0) {
    // The year is widened before negating so that the lowest int32 year cannot overflow.
    std::snprintf(year, sizeof year, "-%04lld", -static_cast<long long>(dt.year));
  } else {
    std::snprintf(year, sizeof year, "%04d", dt.year);
  }
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(dt.nanosecond));
  // Trimming keeps at least one digit: 0 shows as "0", and 500000000 shows as "5".
  std::string frac(fraction);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();

  // The offset prints with seconds: -19800 becomes "-05:30:00", and zero becomes "+00:00:00".
  const long long off = std::llabs(static_cast<long long>(dt.offset_seconds));
  char out[96];
  std::snprintf(out, sizeof out, "%s-%02u-%02u %u:%02u:%02u.%s %c%02lld:%02lld:%02lld", year, unsigned{dt.month},
                unsigned{dt.day}, unsigned{dt.hour}, unsigned{dt.minute}, unsigned{dt.second}, frac.c_str(),
                dt.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
  return out;
}

}  // namespace plink::rfc3339
