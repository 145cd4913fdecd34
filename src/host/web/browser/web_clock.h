// SPDX-License-Identifier: GPL-2.0-or-later
// The browser's clock: the local time of day taken once at start and advanced by the page's
// monotonic clock (performance.now). The program runs on the page's own thread, so every
// pass of a wait rests through Asyncify: the stack unwinds, the browser handles its events
// (keys, audio callbacks, painting), and a timer or a key resumes the program. Nothing spins.
// Before a rest it runs `beforeRest`, which gets the picture onto the canvas, hands waiting
// keys on and says how long the page may rest at most (the cursor's next blink).
#pragma once
#include <cstdint>
#include <functional>

#include "console/host.h"

namespace tolvane {

class WebClock : public Clock {
 public:
  // A pass without a known end rests one timer tick of the browser (1 ms asked, a few given).
  static constexpr double idleRestSeconds = 0.001;

  explicit WebClock(std::function<double()> beforeRest);

  double timeOfDay() override;
  // The page's monotonic clock, which the sound's time line runs on.
  std::int64_t programNanoseconds() const override;
  void idle() override;
  // Rests all of `seconds` (an infinite span: until woken), or until wake().
  void idleFor(double seconds) override;
  // Ends the rest under way (a key arrived), or else the next one, at once.
  void wake() override;

  // Seconds on the page's monotonic clock.
  static double monotonicSeconds();

 private:
  void rest(double seconds);

  std::function<double()> beforeRest_;
  double startTimeOfDay_;
  double origin_;
  bool resting_ = false;
  bool wakePending_ = false;
};

}  // namespace tolvane
