#include "host/shell/run_state.h"

#include <gtest/gtest.h>

namespace plink {
namespace {

using namespace std::chrono;

TEST(ElapsedMs, WholeMillisecondsTruncated) {
  Instant t0{};
  EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(999'999)), 0u);
  EXPECT_EQ(elapsed_ms(t0, t0 + nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(elapsed_ms(t0, t0 + seconds(3) + nanoseconds(456'789'000)), 3456u);
}

TEST(ElapsedMs, EarlierOrEqualReadingGivesZero) {
  Instant t0{seconds(10)};
  EXPECT_EQ(elapsed_ms(t0, t0), 0u);
  EXPECT_EQ(elapsed_ms(t0, t0 - milliseconds(5)), 0u);
}

TEST(StartInstant, SetOnceAndCountedFrom) {
  // The cell is process-wide: this is the only test in the binary that sets it.
  Instant first = monotonic_now() - seconds(2);
  init_start_instant(first);
  init_start_instant(monotonic_now());
  ASSERT_TRUE(start_instant().has_value());
  EXPECT_EQ(*start_instant(), first);
  EXPECT_GE(elapsed_since_start_ms(), 2000u);
}

}  // namespace
}  // namespace plink
