#include "host/real_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

namespace tolvane {

double localTimeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

RealClock::RealClock()
    : RealClock(localTimeOfDay(), [] { return std::chrono::steady_clock::now(); }) {}

RealClock::RealClock(double startTimeOfDay, Monotonic monotonic)
    : start_(startTimeOfDay), monotonic_(std::move(monotonic)), origin_(monotonic_()) {}

double RealClock::timeOfDay() {
  const std::chrono::duration<double> elapsed = monotonic_() - origin_;
  const double t = std::fmod(start_ + elapsed.count(), secondsPerDay);
  return t < 0 ? 0 : t;
}

void RealClock::idle() { std::this_thread::sleep_for(idleSleep); }

void RealClock::idleFor(double seconds) {
  const auto wanted = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  std::this_thread::sleep_for(std::clamp(wanted, idleSleep, longestIdle));
}

}  // namespace tolvane
