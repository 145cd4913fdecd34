// SPDX-License-Identifier: GPL-2.0-or-later
// The real host's clock: the local time of day read once at start and then advanced by a
// monotonic clock, so it never steps back (except at midnight, where it wraps) whatever
// happens to the system clock. A rest sleeps on an eventfd until its deadline (a long one
// kept by an absolute timer, which ends it within tens of microseconds where a poll's own
// time-out may overshoot by a thousandth of its length): wake() (a
// write to it, async-signal-safe) ends it at once, so a wait for a person costs nothing
// until the person acts. A rest also watches the host's input (the terminal's keys, read on
// this thread): what comes there is taken in and the rest goes on, unless taking it woke
// the clock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "console/host.h"
#include "host/local_time.h"

namespace tolvane {

class RealClock : public Clock {
 public:
  // The input a rest watches besides its wake-ups.
  class RestInput {
   public:
    virtual ~RestInput() = default;
    // What a sleep watches: a descriptor (-1: none), for its input or only for a hang-up;
    // or, for a short timed rest that only a signal need cut short, nothing at all (a
    // plain sleep, without a poll's descriptors and wait queues; not even the wakes).
    // `output`: a descriptor whose room for output also ends the sleep (-1: none).
    struct Watch {
      int fd = -1;
      bool input = true;
      bool sleepOnly = false;
      int output = -1;
    };
    // Before each sleep: what to watch; may shorten `timeout` (in nanoseconds, negative:
    // none) to when something waiting must be delivered.
    virtual Watch beforeSleep(std::int64_t& timeout) = 0;
    // What a sleep found on the descriptor: something (or a hang-up), nothing (the poll
    // looked at it as it ended), or unknown (a signal cut the sleep short).
    enum class Found { ready, nothing, unknown };
    // After each sleep.
    virtual void afterSleep(Found found) = 0;
  };

  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;
  // The rest of a pass that knows no deadline (a hardware poll).
  static constexpr std::chrono::microseconds idleSleep{1000};
  static constexpr double secondsPerDay = 86400.0;

  // Throws std::system_error when the eventfd cannot be made.
  RealClock();
  // For tests: a given start and monotonic source (rests still sleep in real time).
  RealClock(double startTimeOfDay, Monotonic monotonic);
  ~RealClock() override;
  RealClock(const RealClock&) = delete;
  RealClock& operator=(const RealClock&) = delete;

  double timeOfDay() override;
  void idle() override;
  void idleFor(double seconds) override;
  void wake() override;
  // While one lives, this thread is taking in input (keys) for the clock: a wake() it makes
  // is only noted, and the rest under way or the next one ends without sleeping. The thread
  // is awake anyway, so it spares the eventfd's write, poll and read.
  class Intake {
   public:
    explicit Intake(RealClock* clock);
    ~Intake();
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

   private:
    const RealClock* previous_;
  };
  // The input rests watch (nullptr: none); set on the resting thread.
  void watchInput(RestInput* input) { input_ = input; }

  // Rests that have ended since the start, by their deadline or by a wake: the number of
  // times a waiting thread woke up.
  std::uint64_t rests() const { return rests_.load(); }

 private:
  // Sleeps until woken or `timeout` has passed (negative: no timeout).
  void rest(std::chrono::nanoseconds timeout);

  double start_;
  Monotonic monotonic_;
  std::chrono::steady_clock::time_point origin_;
  int wakeFd_ = -1;
  int timerFd_ = -1;  // a long rest's deadline
  RestInput* input_ = nullptr;
  std::atomic<bool> noted_{false};  // a wake made during an Intake
  std::atomic<std::uint64_t> rests_{0};
};

}  // namespace tolvane
