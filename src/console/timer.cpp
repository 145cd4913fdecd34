// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/timer.h"

#include <algorithm>
#include <cmath>

#include "console/runtime.h"

namespace tolvane {

namespace {
constexpr long long hundredthsPerDay = 8640000;
constexpr std::uint32_t randomMultiplier = 0xFD43FD;
constexpr std::uint32_t randomIncrement = 0xC39EC3;
constexpr std::uint32_t randomMask = 0xFFFFFF;
}  // namespace

float timerSeconds(Runtime& rt) {
  // Whole hundredths of the time of day, as the operating system hands them out.
  auto hundredths = static_cast<long long>(std::floor(rt.clock.timeOfDay() * 100.0 + 1e-7));
  hundredths = std::clamp(hundredths, 0LL, hundredthsPerDay - 1);
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

float randomUnit(Runtime& rt) {
  rt.random.value = (rt.random.value * randomMultiplier + randomIncrement) & randomMask;
  return static_cast<float>(rt.random.value) / 16777216.0f;
}

}  // namespace tolvane
