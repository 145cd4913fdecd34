// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolvane {
namespace {

TEST(Keyboard, HoldsFifteenKeystrokesInOrderAndCountsEveryPress) {
  Keyboard keyboard;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(keyboard.push({static_cast<std::uint8_t>('a' + i), 0}), i < 15);
  EXPECT_EQ(keyboard.pressCount(), 16u);
  EXPECT_EQ(keyboard.pop()->code, 'a');
  EXPECT_EQ(keyboard.size(), 14u);
}

TEST(Keyboard, WaitingPushGetsRoomWhenTheReaderTakesAKey) {
  Keyboard keyboard;
  for (int i = 0; i < 15; ++i) keyboard.push({'x', 0});
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    keyboard.pop();
  });
  EXPECT_TRUE(keyboard.pushWaiting({'y', 0}, std::chrono::seconds(5)));
  reader.join();
  EXPECT_FALSE(keyboard.pushWaiting({'z', 0}, std::chrono::milliseconds(5)));
}

TEST(Keyboard, BreakAndPauseAreFlagsReadOnceAndNeverBuffered) {
  Keyboard keyboard;
  keyboard.pressBreak();
  keyboard.pressPause();
  EXPECT_TRUE(keyboard.empty());
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.takeBreak());
  EXPECT_TRUE(keyboard.takePause());
  EXPECT_FALSE(keyboard.takePause());
  EXPECT_EQ(keyboard.pressCount(), 2u);
}

// A clock whose program time the test sets.
struct SetClock : Clock {
  double timeOfDay() override { return 0; }
  void idle() override {}
  std::int64_t programNanoseconds() const override { return ns; }
  std::int64_t ns = 0;
};

// In play a repeat that came before the moment play names is passed over; a press never is,
// however long it waited. Outside play every repeat is kept (a held Backspace in a name).
TEST(Keyboard, StaleRepeatsAreDroppedInPlayPressesNever) {
  const Keystroke left{0, scan::left}, right{0, scan::right}, up{0, scan::up};
  SetClock clock;
  Keyboard keyboard;
  keyboard.wakeOnKeys(&clock);
  clock.ns = 100;
  keyboard.push(left, true);
  keyboard.push(right);  // a press: kept
  keyboard.push(left, true);
  clock.ns = 200;
  keyboard.push(up, true);
  EXPECT_EQ(keyboard.pressCount(), 4u);
  keyboard.staleRepeatsBefore(150);
  EXPECT_EQ(keyboard.pop(), right) << "the stale repeat before the press was not passed over";
  EXPECT_EQ(keyboard.pop(), up);
  EXPECT_FALSE(keyboard.pop());

  // A full buffer of stale repeats makes room for a press.
  for (std::size_t i = 0; i < Keyboard::bufferCapacity; ++i) keyboard.push(left, true);
  clock.ns = 300;
  keyboard.staleRepeatsBefore(250);
  EXPECT_TRUE(keyboard.push(right));
  EXPECT_EQ(keyboard.size(), 1u);

  keyboard.clear();
  keyboard.stopRepeatLimit();
  clock.ns = 400;
  for (int i = 0; i < 3; ++i) keyboard.push(left, true);
  clock.ns = 10'000;
  EXPECT_EQ(keyboard.size(), 3u);
}

// In play one repeat of a held key waits behind its press (the step the hold gives next),
// the repeats after it are passed over until it is taken.
TEST(Keyboard, InPlayOneRepeatOfAKeyWaitsBehindItsPress) {
  const Keystroke left{0, scan::left}, right{0, scan::right};
  SetClock clock;
  Keyboard keyboard;
  keyboard.wakeOnKeys(&clock);
  keyboard.staleRepeatsBefore(0);
  keyboard.push(right);
  keyboard.push(right, true);
  keyboard.push(right, true);
  keyboard.push(left, true);
  EXPECT_EQ(keyboard.size(), 3u);
  EXPECT_EQ(keyboard.pop(), right);
  EXPECT_EQ(keyboard.pop(), right) << "the repeat behind the press was dropped";
  EXPECT_EQ(keyboard.pop(), left);
  EXPECT_FALSE(keyboard.pop());
}

// The break and pause keys always end the clock's rest; other presses only while a wait for
// keys is under way.
TEST(Keyboard, KeysWakeTheClockWhileAwaitedTheBreakAndPauseKeysAlways) {
  Keyboard keyboard;
  // What the woken wait would find: every key announced is already in the buffer.
  struct CountingClock : Clock {
    explicit CountingClock(Keyboard& k) : keyboard(k) {}
    double timeOfDay() override { return 0; }
    void idle() override {}
    void wake() override {
      ++wakes;
      sizes.push_back(keyboard.size());
    }
    Keyboard& keyboard;
    int wakes = 0;
    std::vector<std::size_t> sizes;
  } clock(keyboard);
  keyboard.wakeOnKeys(&clock);
  auto pressAll = [&] {
    keyboard.push({'a', 30});
    keyboard.notePress();
    keyboard.pressBreak();
    keyboard.pressPause();
  };
  pressAll();
  EXPECT_EQ(clock.wakes, 2);
  {
    const Keyboard::Awaited awaited(keyboard);
    pressAll();
    EXPECT_EQ(clock.wakes, 6);
    EXPECT_EQ(clock.sizes[2], 2u) << "the key pushed was announced before it was in the buffer";
    keyboard.pushWaiting({'b', 48}, std::chrono::milliseconds(0));
    EXPECT_EQ(clock.sizes.back(), 3u) << "the key pushed was announced before it was in the buffer";
  }
  pressAll();
  EXPECT_EQ(clock.wakes, 9);
}

// A host that reads keys on the program's thread fetches them at every look; a pop right
// after a look that found keys (a frame's hold, then its read) takes the front without
// another, and every other pop fetches first, so no key waits behind an empty buffer.
TEST(Keyboard, APopLooksFirstUnlessALookJustFoundKeys) {
  Keyboard keyboard;
  std::vector<Keystroke> host;  // what the host holds, fetched at a look
  int looks = 0;
  keyboard.onLook([&] {
    ++looks;
    for (const Keystroke& k : host) keyboard.push(k, false);
    host.clear();
  });
  host = {{'a', 30}, {'b', 48}};
  EXPECT_FALSE(keyboard.empty());
  EXPECT_EQ(keyboard.pop(), (Keystroke{'a', 30}));
  EXPECT_EQ(looks, 1);
  host = {{'c', 46}};
  EXPECT_EQ(keyboard.pop(), (Keystroke{'b', 48}));
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(keyboard.empty());
  keyboard.clear();
  host = {{'d', 32}};
  EXPECT_EQ(keyboard.pop(), (Keystroke{'d', 32})) << "a key the host held was missed";
  EXPECT_EQ(looks, 4);
}

}  // namespace
}  // namespace tolvane
