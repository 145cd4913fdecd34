// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/real_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "console/steady_now.h"

namespace tolvane {

namespace {

// Longer than any wait the program has: the span at which a rest counts as "until woken".
constexpr double longestTimedRestSeconds = 86400.0;

// The clock this thread is taking in input for (see RealClock::Intake). Read in signal
// handlers: a plain thread-local of static storage.
thread_local const RealClock* intakeFor = nullptr;

}  // namespace

RealClock::RealClock()
    : RealClock(localTimeOfDay(), steadyNow) {}

RealClock::RealClock(double startTimeOfDay, Monotonic monotonic)
    : start_(startTimeOfDay), monotonic_(std::move(monotonic)), origin_(monotonic_()) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

RealClock::~RealClock() { ::close(wakeFd_); }

double RealClock::timeOfDay() {
  const std::chrono::duration<double> elapsed = monotonic_() - origin_;
  const double sum = start_ + elapsed.count();
  // fmod is exact, and is the sum itself before midnight; the library call is spared then
  // (play asks the time many times a frame).
  const double t = sum >= 0 && sum < secondsPerDay ? sum : std::fmod(sum, secondsPerDay);
  return t < 0 ? 0 : t;
}

void RealClock::idle() { rest(idleSleep); }

void RealClock::idleFor(double seconds) {
  if (!(seconds > 0)) return idle();
  if (seconds >= longestTimedRestSeconds) return rest(std::chrono::nanoseconds(-1));
  rest(std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e9))));
}

RealClock::Intake::Intake(RealClock* clock) : previous_(intakeFor) {
  if (clock) intakeFor = clock;
}

RealClock::Intake::~Intake() { intakeFor = previous_; }

void RealClock::wake() {
  // Async-signal-safe too: a handler that runs during an intake is seen when it ends.
  if (intakeFor == this) return noted_.store(true);
  const std::uint64_t one = 1;
  // Async-signal-safe. It fails only when the counter is full, and then a wake is owed anyway.
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void RealClock::rest(std::chrono::nanoseconds timeout) {
  const bool timed = timeout.count() >= 0;
  const auto deadline = steadyNow() + timeout;
  for (;;) {
    std::int64_t left = timed ? std::max<std::int64_t>(0, (deadline - steadyNow()).count()) : -1;
    RestInput::Watch watch;
    if (input_) {
      const Intake intake(this);
      watch = input_->beforeSleep(left);
    }
    if (noted_.exchange(false)) break;  // woken while taking in input
    pollfd fds[3] = {{wakeFd_, POLLIN, 0},
                     {watch.fd, static_cast<short>(watch.input ? POLLIN : 0), 0},
                     {watch.output, POLLOUT, 0}};
    timespec span{};
    const timespec* limit = nullptr;
    if (left >= 0) {
      span.tv_sec = static_cast<time_t>(left / 1000000000);
      span.tv_nsec = static_cast<long>(left % 1000000000);
      limit = &span;
    }
    // clock_nanosleep gives the error itself: only EINTR (a signal) ends it early.
    const int ready = watch.sleepOnly && limit ? (::clock_nanosleep(CLOCK_MONOTONIC, 0, limit, nullptr) == 0 ? 0 : -1)
                                               : ::ppoll(fds, watch.output >= 0 ? 3 : 2, limit, nullptr);
    if (input_) {
      const Intake intake(this);
      input_->afterSleep(ready < 0                 ? RestInput::Found::unknown
                         : fds[1].revents != 0 ? RestInput::Found::ready
                                               : RestInput::Found::nothing);
    }
    // A signal (EINTR) ends the rest as a wake does: its handler may have changed something.
    bool woken = ready < 0 || noted_.exchange(false);
    if (ready > 0 && fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto taken = ::read(wakeFd_, &count, sizeof count);
      woken = true;
    }
    if (woken || (timed && steadyNow() >= deadline)) break;
  }
  rests_.fetch_add(1);
}

}  // namespace tolvane
