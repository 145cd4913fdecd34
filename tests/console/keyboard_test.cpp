#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace tolvane
