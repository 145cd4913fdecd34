// SPDX-License-Identifier: GPL-2.0-or-later
// Differences of two time-of-day readings as the game takes them. The time of day starts
// again at 0 at midnight; a later reading that is smaller than the earlier one lies in the
// next day, so one day is added and a game through midnight is timed like any other.
#pragma once

namespace tolvane {

inline constexpr double secondsPerDay = 86400.0;

// later - earlier rounded to single precision, one day added when the later reading is
// smaller.
float secondsBetween(float earlier, float later);
// The same in double precision, for readings of the host's finer clock.
double secondsBetween(double earlier, double later);
// True when `later` lies strictly more than `limitSeconds` after `earlier`; the sum is formed
// in double precision, so no single-precision rounding moves the limit.
bool isLongerThan(float earlier, float later, double limitSeconds);

}  // namespace tolvane
