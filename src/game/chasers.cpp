// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/chasers.h"

#include "console/checked.h"
#include "console/program_end.h"
#include "console/runtime.h"
#include "game/game.h"
#include "game/game_texts.h"

namespace tolvane {

namespace {

// Moves the four chasers once a frame by changing their coordinates in the shared GameState one
// cell at a time toward the player. runChasers calls creep for chasers 1 and 2, then slide, then
// dash, and each decides for itself whether to act. The draws all come from the one runtime, so
// changing this order would change which chaser gets which draw. Sounds pass through two helpers
// that call the optional observer before the speaker.
void chaserMusic(Game& game, const char* tune) {
  if (game.hooks.chaserSound) game.hooks.chaserSound(ChaserSound{tune, 0, 0});
  playMusic(game.rt, tune);
}

void chaserTone(Game& game, int frequency, float ticks) {
  if (game.hooks.chaserSound) game.hooks.chaserSound(ChaserSound{{}, frequency, ticks});
  playTone(game.rt, frequency, ticks);
}

// Chasers 1 and 2: a draw every frame, a tune and a step toward the player when it hits.
void creep(Game& game, float chance, const char* tune, float& row, float& column) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  lineStart(rt);
  // Taken before chasersActive is looked at: a resting chaser still uses up its draw, so the rest
  // window does not shift later ones.
  const float draw = randomUnit(rt);
  // Both parts are evaluated before deciding.
  const bool hit = draw < chance;
  const bool active = gs.chasersActive == 1;
  if (!(hit & active)) return;
  lineStart(rt);
  chaserMusic(game, tune);
  lineStart(rt);
  stepToward(row, gs.playerRow);
  lineStart(rt);
  stepToward(column, gs.playerCol);
}

void slide(Game& game) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  lineStart(rt);
  // Only the column moves below, so chaser 3 stays silent and still until the player enters its
  // row.
  const bool onRow = gs.chaser3Row == gs.playerRow;
  const bool active = gs.chasersActive == 1;
  if (!(onRow & active)) return;
  lineStart(rt);
  stepToward(gs.chaser3Col, gs.playerCol);
  lineStart(rt);
  chaserTone(game, chaser3Frequency, chaser3Ticks);
}

void dash(Game& game) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  lineStart(rt);
  gs.dashDraw = randomUnit(rt);
  const bool hit = gs.dashDraw < dashChance;
  const bool active = gs.chasersActive == 1;
  if (!(hit & active)) return;
  const float steps = gs.dashLength;  // the bound is taken once, as the dash begins
  // The step counter lives in the game state and ends one past the bound: a dash of 10 leaves 11
  // there.
  for (gs.dashStep = 1; gs.dashStep <= steps; gs.dashStep += 1) {
    lineStart(rt);
    stepToward(gs.chaser4Row, gs.playerRow);
    lineStart(rt);
    stepToward(gs.chaser4Col, gs.playerCol);
    lineStart(rt);
    // The pitch climbs with the step: 38 Hz at step 1, 47 Hz at step 10.
    chaserTone(game, roundToInt16(gs.dashStep + dashBaseFrequency), dashStepTicks);
    lineStart(rt);
    // Nothing erases the previous cell, so the dash leaves a trail until the next frame clears the
    // screen.
    rt.console.locate(gs.chaser4Row, gs.chaser4Col);
    lineStart(rt);
    rt.console.printText(text::chaser4Glyph, true);
  }
}

}  // namespace

void stepToward(float& chaser, float player) {
  if (player > chaser) {
    chaser += 1;
  } else if (player < chaser) {
    chaser -= 1;
  }
}

void runChasers(Game& game) {
  GameState& gs = game.state;
  creep(game, chaser1Chance, text::chaser1Tune, gs.chaser1Row, gs.chaser1Col);
  creep(game, chaser2Chance, text::chaser2Tune, gs.chaser2Row, gs.chaser2Col);
  slide(game);
  dash(game);
}

}  // namespace tolvane
