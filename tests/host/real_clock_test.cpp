#include "host/real_clock.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(RealClock, AdvancesByTheMonotonicClockAndWrapsAtMidnight) {
  std::chrono::steady_clock::time_point now{};
  RealClock clock(86399.5, [&] { return now; });
  EXPECT_DOUBLE_EQ(clock.timeOfDay(), 86399.5);
  now += 250ms;
  EXPECT_DOUBLE_EQ(clock.timeOfDay(), 86399.75);
  now += 750ms;
  EXPECT_NEAR(clock.timeOfDay(), 0.5, 1e-9);  // 86400.5 wraps
}

TEST(RealClock, StartsAtTheLocalTimeOfDay) {
  const double before = localTimeOfDay();
  RealClock clock;
  const double t = clock.timeOfDay();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, RealClock::secondsPerDay);
  // Generous: only a wrong start (not the speed of the machine) fails; midnight aside.
  if (before < 86390.0) {
    EXPECT_NEAR(t, before, 5.0);
  }
}

}  // namespace
}  // namespace tolvane
