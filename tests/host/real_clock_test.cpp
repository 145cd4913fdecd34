// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/real_clock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <utility>
#include <thread>

#include "console/runtime.h"
#include "host/posix_file_system.h"
#include "host/virtual_host.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(RealClock, AdvancesByTheMonotonicClockAndWrapsAtMidnight) {
  std::chrono::steady_clock::time_point now{};
  RealClock clock(86399.5, [&] { return now; });
  EXPECT_DOUBLE_EQ(clock.timeOfDay(), 86399.5);
  now += 250ms;
  EXPECT_DOUBLE_EQ(clock.timeOfDay(), 86399.75);
  now += 250ms;
  EXPECT_EQ(clock.timeOfDay(), 0.0) << "midnight itself is 0, never 86400";
  now += 500ms;
  EXPECT_NEAR(clock.timeOfDay(), 0.5, 1e-9);  // 86400.5 wraps
}

TEST(RealClock, StartsAtTheLocalTimeOfDay) {
  const double before = localTimeOfDay();
  RealClock clock;
  const double t = clock.timeOfDay();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, RealClock::secondsPerDay);
  // Generous: only a wrong start (not the speed of the machine) fails; midnight aside.
  if (before < 86390.0) {
    EXPECT_NEAR(t, before, 5.0);
  }
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A rest lasts its whole span unless woken; a wake from another thread ends it, and a wake
// that comes before the rest is not lost. Each rest is one wake-up of the resting thread.
TEST(RealClock, RestsItsWholeSpanOrUntilWoken) {
  RealClock clock;
  auto start = std::chrono::steady_clock::now();
  clock.idleFor(0.12);
  EXPECT_GE(secondsSince(start), 0.12);
  EXPECT_EQ(clock.rests(), 1u);

  // The start is taken before the thread exists, so its 50 ms lie wholly within the rest.
  start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    clock.wake();
  });
  clock.idleFor(untilWoken);
  EXPECT_GE(secondsSince(start), 0.05);
  waker.join();
  EXPECT_EQ(clock.rests(), 2u);

  clock.wake();
  start = std::chrono::steady_clock::now();
  clock.idleFor(30);
  EXPECT_LT(secondsSince(start), 10.0);  // generous: only a lost wake (30 s) fails
  EXPECT_EQ(clock.rests(), 3u);
}

// The title screen's wait for a key sleeps until the key: pushed from another thread (as
// the key reader does) it ends the wait at once, and the waiting thread woke for nothing
// else meanwhile.
TEST(RealClock, AWaitForAKeyWakesAtTheKeyNotAtAPoll) {
  RealClock clock;
  CellDisplay display;
  PosixFileSystem files;
  Runtime rt(clock, display, files, true);
  std::atomic<std::int64_t> pushedAt{0};
  std::thread typist([&] {
    std::this_thread::sleep_for(150ms);
    pushedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
    rt.keyboard.push({'a', 30});
  });
  const auto restsBefore = clock.rests();
  rt.console.waitKey();
  const auto returned = std::chrono::steady_clock::now();
  typist.join();
  const std::chrono::steady_clock::time_point pushed{std::chrono::steady_clock::duration(pushedAt.load())};
  EXPECT_LT(std::chrono::duration<double>(returned - pushed).count(), 0.05);
  EXPECT_EQ(clock.rests() - restsBefore, 1u);
  EXPECT_EQ(rt.keyboard.pop(), (Keystroke{'a', 30}));  // the key stays typed
}

// The input a rest watches, as a pipe: `onRead` runs where the terminal's keys would be
// taken in after a sleep.
struct PipeInput : RealClock::RestInput {
  int fds[2] = {-1, -1};
  bool input = true, sleepOnly = false;
  int sleeps = 0;
  std::function<void()> onRead;
  PipeInput() { EXPECT_EQ(::pipe(fds), 0); }
  ~PipeInput() override {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  Watch beforeSleep(std::int64_t&) override {
    ++sleeps;
    return {fds[0], input, sleepOnly};
  }
  void afterSleep(Found found) override {
    if (found != Found::ready) return;
    char bytes[64];
    [[maybe_unused]] const auto n = ::read(fds[0], bytes, sizeof bytes);
    if (onRead) onRead();
  }
};

// A wake made while the input is taken in (a key awaited, a break) ends the rest without
// another sleep; one made during a look outside a rest ends the next rest at once.
TEST(RealClock, AWakeWhileTakingInInputEndsTheRestWithoutAnotherSleep) {
  RealClock clock;
  PipeInput in;
  clock.watchInput(&in);
  in.onRead = [&] { clock.wake(); };
  std::thread typist([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(::write(in.fds[1], "k", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  clock.idleFor(30);
  typist.join();
  EXPECT_LT(secondsSince(start), 10.0);
  EXPECT_EQ(in.sleeps, 1) << "the wake went round through another sleep";

  {
    const RealClock::Intake look(&clock);
    clock.wake();
  }
  start = std::chrono::steady_clock::now();
  clock.idleFor(30);
  EXPECT_LT(secondsSince(start), 10.0) << "a wake noted during a look was lost";
  clock.watchInput(nullptr);
}

// A rest that need not see the input sleeps through it, but a hang-up ends it at once.
TEST(RealClock, ARestWatchingOnlyForAHangUpSleepsThroughInput) {
  RealClock clock;
  PipeInput in;
  in.input = false;
  clock.watchInput(&in);
  EXPECT_EQ(::write(in.fds[1], "k", 1), 1);
  auto start = std::chrono::steady_clock::now();
  clock.idleFor(0.15);
  EXPECT_GE(secondsSince(start), 0.15);
  EXPECT_EQ(in.sleeps, 1) << "woken by input it need not see";

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    ::close(std::exchange(in.fds[1], -1));
  });
  in.onRead = [&] { clock.wake(); };  // as the key reader ends the program at a hang-up
  start = std::chrono::steady_clock::now();
  clock.idleFor(30);
  closer.join();
  EXPECT_LT(secondsSince(start), 10.0) << "the hang-up did not end the rest";
  clock.watchInput(nullptr);
}

// A plain sleep still ends at a signal, as every rest does: its handler may have changed
// something (a redraw after a resize, the terminal back after Ctrl+Z).
TEST(RealClock, APlainSleepEndsAtASignal) {
  struct sigaction action {}, previous{};
  action.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  RealClock clock;
  PipeInput in;
  in.input = false;
  in.sleepOnly = true;
  clock.watchInput(&in);
  const pthread_t resting = ::pthread_self();
  std::atomic<bool> rested{false};
  std::thread signaller([&] {  // again and again: one sent before the sleep began ends nothing
    while (!rested.load()) {
      std::this_thread::sleep_for(50ms);
      ::pthread_kill(resting, SIGUSR1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  clock.idleFor(20);
  rested.store(true);
  signaller.join();
  EXPECT_LT(secondsSince(start), 10.0) << "the signal did not end the sleep";
  clock.watchInput(nullptr);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace tolvane
