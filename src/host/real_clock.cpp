// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/real_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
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
// A poll's time-out may end late by a thousandth of its length (the kernel's timer slack for
// poll and select), at least the thread's slack of 50 us: 0.9 ms for a sound block's wait.
// Past this span a rest ends by an absolute timer in the poll set instead, which the kernel
// keeps to the thread's slack.
constexpr std::int64_t longestPollTimeoutNs = 50'000'000;

timespec toTimespec(std::int64_t ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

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
  // Without one a long rest ends by the poll's time-out, only less exactly.
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

RealClock::~RealClock() {
  ::close(wakeFd_);
  if (timerFd_ >= 0) ::close(timerFd_);
}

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
    pollfd fds[4] = {{wakeFd_, POLLIN, 0},
                     {watch.fd, static_cast<short>(watch.input ? POLLIN : 0), 0},
                     {watch.output, POLLOUT, 0},
                     {-1, POLLIN, 0}};
    timespec span{};
    const timespec* limit = nullptr;
    if (left >= 0) {
      span = toTimespec(left);
      limit = &span;
    }
    int ready = 0;
    if (watch.sleepOnly && limit) {
      // To an absolute deadline, so that the call's own start-up does not lengthen it.
      const timespec until = toTimespec((steadyNow().time_since_epoch() + std::chrono::nanoseconds(left)).count());
      // clock_nanosleep gives the error itself: only EINTR (a signal) ends it early.
      ready = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == 0 ? 0 : -1;
    } else {
      nfds_t watched = watch.output >= 0 ? 3 : 2;
      if (limit && left > longestPollTimeoutNs && timerFd_ >= 0) {
        const itimerspec at{{0, 0}, toTimespec((steadyNow().time_since_epoch() + std::chrono::nanoseconds(left)).count())};
        if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
          fds[3].fd = timerFd_;
          watched = 4;
          limit = nullptr;
        }
      }
      ready = ::ppoll(fds, watched, limit, nullptr);
    }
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
    if (fds[3].fd >= 0 && fds[3].revents != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const auto taken = ::read(timerFd_, &expirations, sizeof expirations);
    }
    if (woken || (timed && steadyNow() >= deadline)) break;
  }
  rests_.fetch_add(1);
}

}  // namespace tolvane
