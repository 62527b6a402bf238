#include "host/shell/run_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(StartInstantDeathTest, SetOnceAndCountedFrom) {
  // The cell is process-wide and other tests set it: check it in a fresh run of this binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Instant first = monotonic_now() - seconds(2);
        init_start_instant(first);
        init_start_instant(monotonic_now());
        bool kept_first = start_instant().has_value() && *start_instant() == first;
        std::exit(kept_first && elapsed_since_start_ms() >= 2000u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plink
