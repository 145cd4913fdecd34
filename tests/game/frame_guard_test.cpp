// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/frame_guard.h"

#include <gtest/gtest.h>

#include "console/fatal_error.h"
#include "game/game.h"
#include "game/game_texts.h"
#include "game/game_time.h"
#include "host/virtual_host.h"

namespace tolvane {
namespace {

// Checks the limit of one second on a frame, both through the guard that ends the program and
// through the time arithmetic beneath it. The guard tests store the timer's reading as the frame's
// start, advance the virtual clock and then call the check, in that order, because the overrun is
// measured from the stored reading. A time printed on row 22 beforehand shows whether the screen
// was kept or cleared.
TEST(FrameGuard, AnOverrunShowsTheChecksMessageBeepsThriceAndEnds) {
  struct Case {
    const char* message;
    GuardScreen screen;
  };
  for (const Case& c : {Case{text::caughtDrawing, GuardScreen::keep},
                        Case{text::caughtAfterKey, GuardScreen::keep},
                        Case{text::caughtAfterMove, GuardScreen::keep},
                        Case{text::caughtAtFrameEnd, GuardScreen::clearFirst}}) {
    VirtualMachine vm;
    Game game{vm.rt};
    vm.rt.console.clearScreen();
    vm.rt.console.locate(22, 5);
    vm.rt.console.printText("  12.3", true);
    game.state.frameStart = timerSeconds(vm.rt);
    vm.clock.advance(1.01);
    EXPECT_THROW(checkFrameTime(game, c.message, c.screen), EndProgram) << c.message;
    const Screen& s = vm.rt.console.screen();
    EXPECT_EQ(s.rowText(12).substr(9, std::string(c.message).size()), c.message);
    EXPECT_EQ(s.rowText(12).substr(0, 9), std::string(9, ' '));
    EXPECT_EQ(s.rowText(22).substr(4, 6), c.screen == GuardScreen::keep ? "  12.3" : "      ");
    EXPECT_EQ(vm.display.bells, 3);
  }
}

// The timer restarts at midnight, so a reading below the start counts as the next day: from
// 86399.5 to 0.6 is 0.5 + 0.6 = 1.1 s, an overrun. In the last case the true difference is
// 1.00390625 s, which a limit rounded to single precision would let pass.
TEST(FrameGuard, TheAllowanceIsOneSecondSinceTheFrameBeganAlsoAcrossMidnight) {
  struct Case {
    float frameStart, reading;
    bool overrun;
  };
  const std::vector<Case> cases{
      {43200.5f, 43201.5f, false},                  // exactly one second is allowed
      {43200.5f, 43201.51f, true},
      {43200.5f, 43200.5f, false},
      {86399.5f, 0.4f, false},                      // 0.9 s through midnight
      {86399.5f, 0.6f, true},                       // 1.1 s through midnight
      {86399.9921875f, 0.99f, false},
      // 65535.05859375 + 1 rounds to 65536.0625 in single precision; the limit is exact.
      {65535.05859375f, 65536.0625f, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isLongerThan(c.frameStart, c.reading, frameAllowanceSeconds), c.overrun)
        << c.frameStart << " -> " << c.reading;
}

TEST(FrameGuard, AFrameWithinItsSecondGoesOn) {
  VirtualMachine vm(86400.0 - 0.5);
  Game game{vm.rt};
  game.state.frameStart = timerSeconds(vm.rt);
  // The timer now reads about 0.4, less than the stored start, yet only 0.9 s have passed.
  vm.clock.advance(0.9);  // through midnight
  EXPECT_NO_THROW(checkFrameTime(game, text::caughtAfterKey));
  EXPECT_EQ(vm.display.bells, 0);
}

// From 86390 to 2.5 is 2.5 - 86390 + 86400 = 12.5 s, in float and in double. Equal readings give
// zero, not a whole day.
TEST(GameTime, DifferencesThroughMidnightAddOneDay) {
  EXPECT_EQ(secondsBetween(43200.5f, 43210.75f), 10.25f);
  EXPECT_EQ(secondsBetween(86390.0f, 2.5f), 12.5f);
  EXPECT_EQ(secondsBetween(86390.0, 2.5), 12.5);
  EXPECT_EQ(secondsBetween(5.0f, 5.0f), 0.0f);
}

}  // namespace
}  // namespace tolvane
