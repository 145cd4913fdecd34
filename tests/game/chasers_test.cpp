// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/chasers.h"

#include <gtest/gtest.h>

#include "game/game.h"
#include "game/game_texts.h"
#include "game/frame_loop.h"
#include "host/virtual_host.h"

namespace tolvane {
namespace {

// Runs the chasers one frame at a time and compares their positions, the recorded sounds and the
// screen cells with fixed expectations. Chasers 1, 2 and 4 act on random draws, so the generator's
// arithmetic is repeated here to search for a state that gives the wanted outcomes, which a test
// stores in the machine before it runs the frame. The frame tests share a bench of machine, game
// and sound log, and change its positions before that call.
constexpr std::uint32_t multiplier = 0xFD43FD, increment = 0xC39EC3, mask = 0xFFFFFF;

// Unsigned overflow wraps modulo 2^32 and the mask keeps the low 24 bits, so the wrap cannot
// disturb the result.
std::uint32_t next(std::uint32_t s) { return (s * multiplier + increment) & mask; }
// Dividing by 2^24 puts the draw in [0, 1). A float holds every 24-bit integer exactly, so no
// rounding can push a draw across a threshold.
float unit(std::uint32_t s) { return static_cast<float>(s) / 16777216.0f; }

// The generator state that makes a frame's three draws (chaser 1, chaser 2, chaser 4) fall
// as asked: each draw below or not below its chaser's threshold.
std::uint32_t stateFor(bool chaser1Acts, bool chaser2Acts, bool dashes) {
  // The search has no upper bound: a combination that no state can give would hang the test. The
  // state returned is the one before the first draw, so it can be stored in the generator as it
  // is.
  for (std::uint32_t s = 0;; ++s) {
    const std::uint32_t a = next(s), b = next(a), c = next(b);
    if ((unit(a) < chaser1Chance) == chaser1Acts && (unit(b) < chaser2Chance) == chaser2Acts &&
        (unit(c) < dashChance) == dashes)
      return s;
  }
}

struct Bench {
  Bench() {
    // The hook captures this bench's address, so a bench has to stay where it was built.
    game.hooks.chaserSound = [this](const ChaserSound& s) { sounds.push_back(s); };
    GameState& gs = game.state;
    gs.chasersActive = 1, gs.dashLength = 10;
    gs.playerRow = 10, gs.playerCol = 40;
    gs.chaser1Row = 1, gs.chaser1Col = 1, gs.chaser2Row = 20, gs.chaser2Col = 80;
    // Chaser 3 starts five rows below the player and so stays silent until a test puts the player
    // on row 15.
    gs.chaser3Row = 15, gs.chaser3Col = 40, gs.chaser4Row = 20, gs.chaser4Col = 80;
    vm.rt.console.clearScreen();
  }
  VirtualMachine vm;
  Game game{vm.rt};
  std::vector<ChaserSound> sounds;
};

ChaserSound tone(int frequency, float ticks) { return ChaserSound{{}, frequency, ticks}; }

TEST(StepToward, OneStepTowardThePlayerAndNeverPast) {
  const std::vector<std::tuple<float, float, float>> cases{
      {5, 9, 6}, {9, 5, 8}, {7, 7, 7}, {79, 80, 80}, {2, 1, 1}};
  for (auto [chaser, player, after] : cases) {
    float c = chaser;
    stepToward(c, player);
    EXPECT_EQ(c, after) << chaser << " toward " << player;
  }
}

TEST(Chasers, OneAndTwoCreepDiagonallyWithTheirTunesAndFourDashesInTheSameFrame) {
  Bench b;
  b.vm.rt.random.value = stateFor(true, true, true);
  runChasers(b.game);
  const GameState& gs = b.game.state;
  EXPECT_EQ(std::pair(gs.chaser1Row, gs.chaser1Col), std::pair(2.f, 2.f));
  EXPECT_EQ(std::pair(gs.chaser2Row, gs.chaser2Col), std::pair(19.f, 79.f));
  EXPECT_EQ(std::pair(gs.chaser4Row, gs.chaser4Col), std::pair(10.f, 70.f));  // ten steps
  std::vector<ChaserSound> expected{{text::chaser1Tune, 0, 0}, {text::chaser2Tune, 0, 0}};
  for (int f = 38; f <= 47; ++f) expected.push_back(tone(f, 0.2f));
  EXPECT_EQ(b.sounds, expected);
  // The dash leaves its trail of "4" behind it, a step a cell.
  for (int step = 1; step <= 10; ++step) {
    // Step 1 is expected at row 19, column 79, and step 10 at row 10, column 70, where the dash
    // ends.
    const int row = 20 - std::min(step, 10), col = 80 - step;
    EXPECT_EQ(b.vm.rt.console.screen().at(row, col).code, '4') << step;
  }
}

TEST(Chasers, ADashStartingNextToThePlayerSoundsAllItsTones) {
  Bench b;
  GameState& gs = b.game.state;
  // The first step already lands on the player at column 40. The other 19 steps have nowhere to go
  // but still sound, which gives the tones 38 to 57.
  gs.chaser4Row = 10, gs.chaser4Col = 41;
  gs.dashLength = 20;
  b.vm.rt.random.value = stateFor(false, false, true);
  runChasers(b.game);
  EXPECT_EQ(std::pair(gs.chaser4Row, gs.chaser4Col), std::pair(10.f, 40.f));
  EXPECT_TRUE(playerCaught(gs));
  std::vector<ChaserSound> expected;
  for (int f = 38; f <= 57; ++f) expected.push_back(tone(f, 0.2f));
  EXPECT_EQ(b.sounds, expected);
  EXPECT_EQ(b.vm.rt.console.screen().at(10, 40).code, '4');
  // The step counter is left one past the dash length of 20.
  EXPECT_EQ(gs.dashStep, 21);
}

TEST(Chasers, ThreeSlidesAlongItsRowAndSoundsEvenWhenItCannotMove) {
  struct Case {
    float playerRow, playerCol, chaser3Col;
    std::vector<ChaserSound> sounds;
  };
  const std::vector<Case> cases{{15, 30, 39, {tone(2000, 3)}},
                                {15, 40, 40, {tone(2000, 3)}},
                                {14, 30, 40, {}}};
  for (const auto& c : cases) {
    Bench b;
    GameState& gs = b.game.state;
    gs.playerRow = c.playerRow, gs.playerCol = c.playerCol;
    b.vm.rt.random.value = stateFor(false, false, false);
    runChasers(b.game);
    EXPECT_EQ(gs.chaser3Row, 15);
    EXPECT_EQ(gs.chaser3Col, c.chaser3Col);
    EXPECT_EQ(b.sounds, c.sounds);
  }
}

TEST(Chasers, RestingChasersStillTakeTheirThreeDrawsAndDoNothing) {
  Bench b;
  GameState& gs = b.game.state;
  gs.chasersActive = 0;
  gs.playerRow = 15;  // on chaser 3's row
  // All three draws would hit, so only the rest flag can be what holds the chasers back.
  const std::uint32_t start = stateFor(true, true, true);
  b.vm.rt.random.value = start;
  const GameState before = gs;
  runChasers(b.game);
  EXPECT_EQ(b.vm.rt.random.value, next(next(next(start))));
  EXPECT_TRUE(b.sounds.empty());
  EXPECT_EQ(std::tuple(gs.chaser1Row, gs.chaser1Col, gs.chaser2Row, gs.chaser2Col, gs.chaser3Col,
                       gs.chaser4Row, gs.chaser4Col),
            std::tuple(before.chaser1Row, before.chaser1Col, before.chaser2Row, before.chaser2Col,
                       before.chaser3Col, before.chaser4Row, before.chaser4Col));
  // The hit is not carried over: the next frame's own draws decide.
  b.game.state.chasersActive = 1;
  // Off chaser 3's row again and with three misses, a sound could only come from a hit kept from
  // the resting frame.
  b.game.state.playerRow = 10;
  b.vm.rt.random.value = stateFor(false, false, false);
  runChasers(b.game);
  EXPECT_TRUE(b.sounds.empty());
}

}  // namespace
}  // namespace tolvane
