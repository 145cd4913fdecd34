#include "host/real_clock.h"

#include <gtest/gtest.h>

#include <atomic>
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
  now += 750ms;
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

  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    clock.wake();
  });
  start = std::chrono::steady_clock::now();
  clock.idleFor(untilWoken);
  EXPECT_GE(secondsSince(start), 0.045);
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

}  // namespace
}  // namespace tolvane
