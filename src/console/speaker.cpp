/*
 * Guards the speaker's state with one mutex, taken afresh by each query and by stop.
 */
#include "console/speaker.h"

#include "console/runtime.h"

namespace tolvane {

bool SpeakerQueue::isIdle() const {
  std::lock_guard lock(mutex_);
  return !playing_;
}

int SpeakerQueue::waitingTones() const {
  std::lock_guard lock(mutex_);
  return waitingTones_;
}

unsigned SpeakerQueue::remainingPeriods() const {
  std::lock_guard lock(mutex_);
  return remainingPeriods_;
}

void SpeakerQueue::stop() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  waitingTones_ = 0;
  remainingPeriods_ = 0;
}

void SpeakerQueue::render(std::int32_t*, std::size_t) {}

// isIdle drops the lock before waitStep runs, and Ctrl+Break during the wait leaves this loop by
// exception.
void waitSpeakerIdle(Runtime& rt) {
  while (!rt.speaker.isIdle()) rt.waitStep();
}

}  // namespace tolvane
