// SPDX-License-Identifier: GPL-2.0-or-later
// The time of day in seconds since midnight and the fixed pseudo-random sequence.
#pragma once
#include <cstdint>

namespace tolvane {

struct Runtime;

inline constexpr std::uint32_t randomSeed = 327680;

struct RandomState {
  std::uint32_t value = randomSeed;  // 24 bits used
};

// Hundredths since local midnight, divided once in double, then rounded to single.
float timerSeconds(Runtime& rt);
// The next value of the sequence, state / 2^24.
float randomUnit(Runtime& rt);

}  // namespace tolvane
