// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/local_time.h"

#include <ctime>

namespace tolvane {

// Splits the system clock's reading into local hours, minutes and seconds and adds its nanoseconds
// as a fraction.
double localTimeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

}  // namespace tolvane
