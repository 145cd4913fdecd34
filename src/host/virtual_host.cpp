/*
 * Moves simulated time on by hand: idle() adds one millisecond of frames, then renders whatever
 * stretches have fallen due, all on the calling thread.
 */
#include "host/virtual_host.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

VirtualClock::VirtualClock(Mixer& mixer, double startTimeOfDay)
    : mixer_(mixer), start_(startTimeOfDay), step_(framesPerStep * outputChannels) {}

double VirtualClock::timeOfDay() {
  return std::fmod(start_ + elapsedSeconds(), 86400.0);
}

void VirtualClock::setOutput(int stepFrames, int latencyFrames) {
  outputStep_ = stepFrames;
  latency_ = latencyFrames;
  step_.assign(static_cast<std::size_t>(stepFrames) * outputChannels, 0);
}

void VirtualClock::idle() {
  frames_.store(frames_.load(std::memory_order_relaxed) + framesPerStep, std::memory_order_release);
  renderDue();
}

void VirtualClock::renderDue() {
  // With a step of 480 and a latency of 960 nothing renders until frame 1440; then frames 0 to 479
  // go out.
  while (rendered_ + outputStep_ + latency_ <= static_cast<std::int64_t>(frames())) {
    const auto frames = static_cast<std::size_t>(outputStep_);
    if (mixer_.silentFrom(rendered_)) {
      std::fill(step_.begin(), step_.end(), 0);
      mixer_.countSkipped(frames);
    } else {
      mixer_.mix(step_.data(), rendered_, frames);
    }
    rendered_ += outputStep_;
    if (capture) captured.insert(captured.end(), step_.begin(), step_.end());
  }
}

void VirtualClock::advance(double seconds) {
  // The tiny allowance absorbs rounding just above a whole step, while 0.0125 s still rounds up to
  // 13 steps.
  const auto steps = static_cast<long long>(std::ceil(seconds * 1000.0 - 1e-9));
  for (long long i = 0; i < steps; ++i) idle();
}

VirtualMachine::VirtualMachine(double startTimeOfDay, bool interactive)
    : clock(mixer, startTimeOfDay), rt(clock, display, posixFiles, interactive) {
  mixer.addSource(&rt.speaker);
}

// The speaker lives in rt, which is destroyed before the mixer that points to it.
VirtualMachine::~VirtualMachine() { mixer.removeSource(&rt.speaker); }

}  // namespace tolvane
