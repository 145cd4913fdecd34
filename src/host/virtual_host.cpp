#include "host/virtual_host.h"

#include <cmath>

namespace tolvane {

VirtualClock::VirtualClock(Mixer& mixer, double startTimeOfDay)
    : mixer_(mixer), start_(startTimeOfDay), step_(framesPerStep * outputChannels) {}

double VirtualClock::timeOfDay() {
  return std::fmod(start_ + elapsedSeconds(), 86400.0);
}

void VirtualClock::idle() {
  mixer_.mix(step_.data(), framesPerStep);
  frames_.store(frames_.load(std::memory_order_relaxed) + framesPerStep, std::memory_order_release);
  if (capture) captured.insert(captured.end(), step_.begin(), step_.end());
}

void VirtualClock::advance(double seconds) {
  const auto steps = static_cast<long long>(std::ceil(seconds * 1000.0 - 1e-9));
  for (long long i = 0; i < steps; ++i) idle();
}

VirtualMachine::VirtualMachine(double startTimeOfDay, bool interactive)
    : clock(mixer, startTimeOfDay), rt(clock, display, posixFiles, interactive) {
  mixer.addSource(&rt.speaker);
}

VirtualMachine::~VirtualMachine() { mixer.removeSource(&rt.speaker); }

}  // namespace tolvane
