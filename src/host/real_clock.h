// The real host's clock: the local time of day read once at start and then advanced by a
// monotonic clock, so it never steps back (except at midnight, where it wraps) whatever
// happens to the system clock. idle() sleeps briefly so busy waits do not burn a core.
#pragma once
#include <chrono>
#include <functional>

#include "console/host.h"

namespace tolvane {

class RealClock : public Clock {
 public:
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::microseconds idleSleep{1000};
  // The longest rest of a wait that knows its end: short enough for the keys to act at once.
  static constexpr std::chrono::microseconds longestIdle{8000};
  static constexpr double secondsPerDay = 86400.0;

  RealClock();
  // For tests: a given start and monotonic source.
  RealClock(double startTimeOfDay, Monotonic monotonic);

  double timeOfDay() override;
  void idle() override;
  void idleFor(double seconds) override;

 private:
  double start_;
  Monotonic monotonic_;
  std::chrono::steady_clock::time_point origin_;
};

// Seconds since local midnight now, from the system's calendar clock.
double localTimeOfDay();

}  // namespace tolvane
