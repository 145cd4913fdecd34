// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "console/fatal_error.h"
#include "host/virtual_host.h"

namespace tolvane {
namespace {

// Drives a console on a fresh virtual machine and reads the result back from its screen and
// cursor. The tests place the cursor, print, and then check how line ends, wrapping and scrolling
// moved text, how bad positions are refused and when a key wait ends. Rows and columns count from
// 1, and column 81 stands for "just past a full row".
TEST(ConsoleBasics, GlyphInColumnEightyThenLineEndMovesExactlyOneRow) {
  VirtualMachine vm;
  auto& console = vm.rt.console;
  console.clearScreen();
  console.locate(20, 80);
  console.printText("4", true);
  EXPECT_EQ(console.row(), 21);
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.screen().at(20, 80).code, '4');
}

// Rows 1 to 24 scroll and row 25 stays put, but a line end on either of the last two rows leaves
// the cursor on row 24. "top" is pushed off, "second" reaches row 1 and "last" row 23.
TEST(ConsoleBasics, LineEndOnRowsTwentyFourAndTwentyFiveScrollsAndKeepsRowTwentyFive) {
  for (const int row : {24, 25}) {
    VirtualMachine vm;
    auto& console = vm.rt.console;
    console.clearScreen();
    console.locate(1, 1);
    console.printText("top", false);
    console.locate(2, 1);
    console.printText("second", false);
    console.locate(24, 1);
    console.printText("last", false);
    console.locate(25, 1);
    console.printText("bottom", false);
    console.locate(row, 70);
    console.printText("end", true);
    EXPECT_EQ(console.row(), 24) << row;
    EXPECT_EQ(console.column(), 1) << row;
    EXPECT_EQ(console.screen().rowText(1).substr(0, 6), "second") << row;
    EXPECT_EQ(console.screen().rowText(23).substr(0, 4), "last") << row;
    const Cell* blanked = &console.screen().at(24, 1);  // blanks of the normal attribute
    EXPECT_TRUE(std::all_of(blanked, blanked + screenCols,
                            [](Cell c) { return c == Cell{' ', normalAttribute}; })) << row;
    EXPECT_EQ(console.screen().rowText(25).substr(0, 6), "bottom") << row;
    // "end" scrolls up to row 23 when it was printed on row 24; printed on row 25 it stays there.
    EXPECT_EQ(console.screen().rowText(row == 24 ? 23 : 25).substr(69, 3), "end") << row;
  }
}

// Ten characters from column 75 would reach column 84, so the item moves whole to row 2. A hundred
// characters fit no row, so they start in place and split 80 and 20.
TEST(ConsoleBasics, PlacingCheckMovesAShortItemButWrapsALongOne) {
  VirtualMachine vm;
  auto& console = vm.rt.console;
  console.clearScreen();
  console.locate(1, 75);
  console.printText("0123456789", false);
  EXPECT_EQ(console.screen().rowText(2).substr(0, 10), "0123456789");
  console.locate(5, 1);
  console.printText(std::string(100, 'x'), false);
  EXPECT_EQ(console.screen().rowText(5), std::string(80, 'x'));
  EXPECT_EQ(console.screen().rowText(6).substr(0, 21), std::string(20, 'x') + " ");
}

TEST(ConsoleBasics, LocateOutsideTheScreenIsAnIllegalFunctionCall) {
  VirtualMachine vm;
  EXPECT_NO_THROW(vm.rt.console.locate(25, 1));
  for (auto [row, col] : {std::pair{26, 1}, {0, 1}, {1, 81}, {1, 0}}) {
    try {
      vm.rt.console.locate(row, col);
      // Reached only when locate() did not throw.
      ADD_FAILURE() << row << "," << col;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), err::illegalFunctionCall);
    }
  }
}

TEST(ConsoleBasics, WaitKeyEndsAtANewPressAndLeavesTheKeyBuffered) {
  VirtualMachine vm;
  vm.rt.keyboard.push({'x', 0});  // already waiting: does not end the wait
  // The second key arrives once the virtual clock has passed 48 * 50 = 2400 frames, which happens
  // while waitKey() waits. Both keys must then still be there, in order.
  std::thread typist([&] {
    while (vm.clock.frames() < 48 * 50) std::this_thread::yield();
    vm.rt.keyboard.push({'2', 3});
  });
  vm.rt.console.waitKey();
  typist.join();
  EXPECT_EQ(vm.rt.console.readKey(), "x");
  EXPECT_EQ(vm.rt.console.readKey(), "2");
  EXPECT_EQ(vm.rt.console.readKey(), "");
}

}  // namespace
}  // namespace tolvane
