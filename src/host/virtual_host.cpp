// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/virtual_host.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

// Seconds to whole nanoseconds, rounded up (a rest never ends before the moment it was told),
// but a product that lands a hair above a whole nanosecond by rounding is that nanosecond.
std::int64_t spanNanoseconds(double seconds) {
  // 1.5 ns gives ceil(1.499) = 2, while 1000000.0000001 gives ceil(999999.9990001) = 1000000.
  return static_cast<std::int64_t>(std::ceil(seconds * 1e9 - 1e-3));
}

}  // namespace

VirtualClock::VirtualClock(Mixer& mixer, double startTimeOfDay)
    : mixer_(mixer), start_(startTimeOfDay), step_(framesPerStep * outputChannels) {}

double VirtualClock::timeOfDay() {
  return std::fmod(start_ + elapsedSeconds(), 86400.0);
}

void VirtualClock::setOutput(int stepFrames, int latencyFrames) {
  outputStep_ = stepFrames;
  latency_ = latencyFrames;
  // renderDue() mixes a whole stretch straight into this buffer, so its size must follow
  // outputStep_.
  step_.assign(static_cast<std::size_t>(stepFrames) * outputChannels, 0);
}

void VirtualClock::at(double seconds, std::function<void()> action) {
  atNanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)), std::move(action));
}

void VirtualClock::atNanoseconds(std::int64_t ns, std::function<void()> action) {
  events_.emplace(ns, std::move(action));  // after any others at the same moment
}

void VirtualClock::signalAt(double seconds, std::function<void()> action) {
  at(seconds, [this, action = std::move(action)] {
    action();
    wake();
  });
}

std::int64_t VirtualClock::nextEventNanoseconds() const {
  return events_.empty() ? -1 : events_.begin()->first;
}

void VirtualClock::moveTo(std::int64_t ns) {
  // A target already past leaves the time as it is, so program time never runs backwards.
  if (ns > now_.load(std::memory_order_relaxed)) now_.store(ns, std::memory_order_release);
  renderDue();
}

bool VirtualClock::runUntil(std::int64_t target, bool wakeable) {
  for (;;) {
    // The exchange takes the wake, so it ends one rest only; one pending from before ends this
    // rest with no time passed. Unwakeable runs leave it pending.
    if (wakeable && wakePending_.exchange(false, std::memory_order_acq_rel)) return true;
    if (events_.empty() || events_.begin()->first > target) break;
    // Everything due at one moment happens before the rest can end there.
    const std::int64_t moment = std::max(events_.begin()->first, programNanoseconds());
    // An overdue event runs at the present time: due at 5 ms with the clock at 8 ms, it sees 8 ms.
    moveTo(moment);
    while (!events_.empty() && events_.begin()->first <= moment) {
      // Taken off the queue before it runs, because the action may schedule more; one added for
      // this moment runs in this same loop.
      auto action = std::move(events_.begin()->second);
      events_.erase(events_.begin());
      action();
    }
  }
  moveTo(target);
  return wakeable && wakePending_.exchange(false, std::memory_order_acq_rel);
}

void VirtualClock::rest(std::int64_t span, double asked) {
  const std::int64_t from = programNanoseconds();
  if (elapsedSeconds() > timeLimitSeconds) throw TimeLimit{};
  const bool woken = runUntil(from + span, true);
  if (recordRests) rests.push_back({from, programNanoseconds(), asked, woken});
}

void VirtualClock::idle() { rest(pollNanoseconds, 0); }

void VirtualClock::idleFor(double seconds) {
  // The negated test sends NaN to the poll along with zero and negative spans.
  if (rest_ == Rest::polling || !(seconds > 0)) return idle();
  if (seconds == untilWoken) {
    // Up to the next event that wakes; a poll's length when nothing is scheduled.
    const std::int64_t from = programNanoseconds();
    if (elapsedSeconds() > timeLimitSeconds) throw TimeLimit{};
    bool woken = false;
    while (!woken && !events_.empty()) woken = runUntil(std::max(from, nextEventNanoseconds()), true);
    // The queue ran dry without a wake: after a lone event at 5 ms, the rest goes on to 6 ms.
    if (!woken) woken = runUntil(programNanoseconds() + pollNanoseconds, true);
    if (recordRests) rests.push_back({from, programNanoseconds(), seconds, woken});
    return;
  }
  rest(spanNanoseconds(seconds), seconds);
}

void VirtualClock::advance(double seconds) {
  runUntil(programNanoseconds() + static_cast<std::int64_t>(std::llround(seconds * 1e9)), false);
}

void VirtualClock::renderDue() {
  const std::int64_t due = frameAtNanoseconds(programNanoseconds());
  // After setOutput(480, 960) the first stretch waits for frame 1440, 30 ms at 48 kHz; a long jump
  // renders several stretches in turn.
  while (rendered_ + outputStep_ + latency_ <= due) {
    const auto frames = static_cast<std::size_t>(outputStep_);
    if (mixer_.silentFrom(rendered_)) {
      // The buffer may still hold an earlier stretch, and capture copies it even when mixing is
      // skipped.
      std::fill(step_.begin(), step_.end(), 0);
      mixer_.countSkipped(frames);
    } else {
      mixer_.mix(step_.data(), rendered_, frames);
    }
    rendered_ += outputStep_;
    if (capture) captured.insert(captured.end(), step_.begin(), step_.end());
  }
}

VirtualMachine::VirtualMachine(double startTimeOfDay, bool interactive)
    : clock(mixer, startTimeOfDay), rt(clock, display, posixFiles, interactive) {
  mixer.addSource(&rt.speaker);
}

// This body runs before the members are destroyed, and rt goes before mixer, so the speaker must
// leave the mixer while both still exist.
VirtualMachine::~VirtualMachine() { mixer.removeSource(&rt.speaker); }

}  // namespace tolvane
