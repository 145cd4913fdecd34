// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/timer.h"

#include <gtest/gtest.h>

#include "host/virtual_host.h"

namespace tolvane {
namespace {

// Pins randomUnit and timerSeconds to exact single-precision results on a virtual machine. Each
// randomUnit call moves the state in vm.rt.random on by one step and returns that state divided by
// 2^24, so 11837123 gives 0.70554751. The timer tests set or advance the virtual clock instead,
// and read the time of day through the same runtime.
TEST(RandomUnit, FirstValuesOfAFreshRun) {
  struct Step {
    std::uint32_t state;
    float value;
  };
  const Step expected[] = {
      {11837123, 0.7055475115776062f}, {8949370, 0.5334240198135376f},   {9722709, 0.5795186161994934f},
      {4858052, 0.289562463760376f},   {5065847, 0.30194801092147827f},  {12997982, 0.7747400999069214f},
      {235177, 0.014017641544342041f}, {12762824, 0.7607235908508301f}};
  VirtualMachine vm;
  for (const Step& step : expected) {
    EXPECT_EQ(randomUnit(vm.rt), step.value);
    EXPECT_EQ(vm.rt.random.value, step.state);
  }
}

TEST(RandomUnit, FullPeriodReturnsToTheSeedAndNeverReachesOne) {
  VirtualMachine vm;
  constexpr std::uint32_t period = 1u << 24;
  std::uint32_t zeros = 0;
  std::uint32_t seedSeenAt = 0;
  for (std::uint32_t call = 1; call <= period; ++call) {
    const float value = randomUnit(vm.rt);
    ASSERT_LT(value, 1.0f);
    ASSERT_GE(value, 0.0f);
    if (value == 0.0f) ++zeros;
    if (seedSeenAt == 0 && vm.rt.random.value == randomSeed) seedSeenAt = call;
  }
  // The first return to the seed comes after exactly 2^24 calls, so no shorter cycle passes
  // through it.
  EXPECT_EQ(seedSeenAt, period);
  EXPECT_EQ(zeros, 1u);
  EXPECT_EQ(randomUnit(vm.rt), 0.7055475115776062f);
}

TEST(TimerSeconds, HundredthsOfTheTimeOfDayRoundedOnceToSingle) {
  struct Case {
    double timeOfDay;
    float seconds;
  };
  // Singles near 86400 lie 1/128 apart, so 86399.99 becomes 86399.9921875, the nearest one.
  const Case cases[] = {
      {12 * 3600 + 0.50, 43200.5f},
      {23 * 3600 + 59 * 60 + 59.99, 86399.9921875f},
      {0.05, 0.0500000007f},
      {12 * 3600 + 0.509, 43200.5f},  // a partial hundredth is not yet counted
      {0.0, 0.0f},
  };
  for (const Case& c : cases) {
    VirtualMachine vm(c.timeOfDay);
    EXPECT_EQ(timerSeconds(vm.rt), c.seconds) << c.timeOfDay;
  }
}

TEST(TimerSeconds, RisesThroughTheLastSecondAndStartsAgainAtMidnight) {
  VirtualMachine vm(86399.0);
  float previous = timerSeconds(vm.rt);
  EXPECT_EQ(previous, 86399.0f);
  int wraps = 0;
  for (int ms = 0; ms < 1050; ++ms) {
    vm.clock.advance(0.001);
    const float now = timerSeconds(vm.rt);
    if (now < previous) {
      ++wraps;
      EXPECT_EQ(previous, 86399.9921875f);
      EXPECT_LT(now, 0.01f);
    }
    previous = now;
  }
  EXPECT_EQ(wraps, 1);
  // Midnight falls about 1000 steps in, leaving some 50 ms. The tolerance allows one hundredth
  // either way, since the summed steps may land just short of a boundary.
  EXPECT_NEAR(previous, 0.05f, 0.011f);
}

}  // namespace
}  // namespace tolvane
