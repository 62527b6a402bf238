/*
 * Tests the RFC 3339 timestamp parser and the display formatter against fixed texts. parse fills a
 * DateTime in the order year, month, day, hour, minute, second, nanosecond and offset in seconds,
 * and rejects input with short messages such as premature end of input or input is out of range.
 * format_display writes the hour without zero padding and trims trailing zeros from the fraction
 * while keeping at least one digit. It writes the offset as hours, minutes and seconds, so +08:00
 * read as 28800 prints as +08:00:00.
 */
#include "host/lib/rfc3339/rfc3339.h"

#include <gtest/gtest.h>

namespace plink::rfc3339 {
namespace {

TEST(Rfc3339Parse, ReadsFieldsAndDisplays) {
  struct Case {
    const char* text;
    DateTime fields;
    const char* display;
  };
  // Lower-case t and z, and a space in place of T, are all accepted, and -00:00 reads as offset 0.
  // A fraction longer than nine digits is cut to nanoseconds, so .123456789123 keeps 123456789,
  // and .52 becomes 520000000.
  const Case cases[] = {
      {"2025-03-01T08:05:00Z", {2025, 3, 1, 8, 5, 0, 0, 0}, "2025-03-01 8:05:00.0 +00:00:00"},
      {"2025-03-01t18:05:09z", {2025, 3, 1, 18, 5, 9, 0, 0}, "2025-03-01 18:05:09.0 +00:00:00"},
      {"2025-03-01 00:00:00+08:00", {2025, 3, 1, 0, 0, 0, 0, 28800}, "2025-03-01 0:00:00.0 +08:00:00"},
      {"1985-04-12T23:20:50.52Z", {1985, 4, 12, 23, 20, 50, 520000000, 0}, "1985-04-12 23:20:50.52 +00:00:00"},
      {"1996-12-19T16:39:57-08:00", {1996, 12, 19, 16, 39, 57, 0, -28800}, "1996-12-19 16:39:57.0 -08:00:00"},
      {"1937-01-01T12:00:27.87+00:20", {1937, 1, 1, 12, 0, 27, 870000000, 1200}, "1937-01-01 12:00:27.87 +00:20:00"},
      {"2024-02-29T01:02:03.000000001+23:59", {2024, 2, 29, 1, 2, 3, 1, 86340}, "2024-02-29 1:02:03.000000001 +23:59:00"},
      {"2000-02-29T00:00:00.123456789123Z", {2000, 2, 29, 0, 0, 0, 123456789, 0}, "2000-02-29 0:00:00.123456789 +00:00:00"},
      {"0001-01-01T00:00:00.100-00:00", {1, 1, 1, 0, 0, 0, 100000000, 0}, "0001-01-01 0:00:00.1 +00:00:00"},
      {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}, "1990-12-31 23:59:60.0 +00:00:00"},
      {"9999-12-31T23:59:59.999999999-23:59", {9999, 12, 31, 23, 59, 59, 999999999, -86340},
       "9999-12-31 23:59:59.999999999 -23:59:00"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r.value(), c.fields) << c.text;
    EXPECT_EQ(format_display(r.value()), c.display) << c.text;
  }
}

TEST(Rfc3339Parse, RejectsWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A text that stops early reports premature end of input, even when every field read so far is
  // valid. A wrong separator, a missing digit, a comma fraction or an offset without its colon
  // counts as invalid characters. Fully read fields are then range-checked, the day against its
  // month and leap year: 1900 is not a leap year, while 2000 and 2024 are. An offset written with
  // seconds is trailing input.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T08:05", "premature end of input"},
      {"2025-03-01T08:05:00", "premature end of input"},
      {"2025-03-01T08:05:00.", "premature end of input"},
      {"2025-03-01T08:05:00+08", "premature end of input"},
      {"2025-03-01T08:05:00+08:0", "premature end of input"},
      {"2025-3-01T08:05:00Z", "input contains invalid characters"},
      {"25-03-01T08:05:00Z", "input contains invalid characters"},
      {"2025/03/01T08:05:00Z", "input contains invalid characters"},
      {"2025-03-01_08:05:00Z", "input contains invalid characters"},
      {"2025-03-01T8:05:00Z", "input contains invalid characters"},
      {"2025-03-01T08:05:00.Z", "input contains invalid characters"},
      {"2025-03-01T08:05:00,5Z", "input contains invalid characters"},
      {"2025-03-01T08:05:00UTC", "input contains invalid characters"},
      {"2025-03-01T08:05:00+0800", "input contains invalid characters"},
      {"+2025-03-01T08:05:00Z", "input contains invalid characters"},
      {"2025-00-01T08:05:00Z", "input is out of range"},
      {"2025-13-01T08:05:00Z", "input is out of range"},
      {"2025-01-00T08:05:00Z", "input is out of range"},
      {"2025-04-31T08:05:00Z", "input is out of range"},
      {"2025-02-29T08:05:00Z", "input is out of range"},
      {"1900-02-29T08:05:00Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T08:60:00Z", "input is out of range"},
      {"2025-03-01T08:05:61Z", "input is out of range"},
      {"2025-03-01T08:05:00+24:00", "input is out of range"},
      {"2025-03-01T08:05:00-08:60", "input is out of range"},
      {"2025-03-01T08:05:00Zjunk", "trailing input"},
      {"2025-03-01T08:05:00Z ", "trailing input"},
      {"2025-03-01T08:05:00+08:00:00", "trailing input"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Rfc3339FormatDisplay, WidensYearsAndSignsOffsets) {
  struct Case {
    DateTime dt;
    const char* display;
  };
  // Values beyond a four-digit year and an hours-and-minutes offset: years above 9999 get a plus
  // sign, negative years a minus sign and four digits, and 19800 + 7 seconds prints as +05:30:07.
  // 6000 and 500 nanoseconds show as .000006 and .0000005.
  const Case cases[] = {
      {{10000, 1, 2, 3, 4, 5, 6000, 0}, "+10000-01-02 3:04:05.000006 +00:00:00"},
      {{-44, 3, 15, 12, 0, 0, 0, -3600}, "-0044-03-15 12:00:00.0 -01:00:00"},
      {{12, 7, 9, 0, 0, 0, 500, 19800 + 7}, "0012-07-09 0:00:00.0000005 +05:30:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_display(c.dt), c.display);
}

}  // namespace
}  // namespace plink::rfc3339
