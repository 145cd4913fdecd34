// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/game_time.h"

namespace tolvane {

float secondsBetween(float earlier, float later) {
  // The exact difference rounded once: the same single as later - earlier on one day.
  return static_cast<float>(secondsBetween(static_cast<double>(earlier),
                                           static_cast<double>(later)));
}

double secondsBetween(double earlier, double later) {
  double difference = later - earlier;
  if (later < earlier) difference += secondsPerDay;
  return difference;
}

bool isLongerThan(float earlier, float later, double limitSeconds) {
  double reading = later;
  if (later < earlier) reading += secondsPerDay;
  return reading > static_cast<double>(earlier) + limitSeconds;
}

}  // namespace tolvane
