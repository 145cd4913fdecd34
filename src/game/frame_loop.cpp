// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/frame_loop.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/keyboard.h"
#include "console/program_end.h"
#include "console/runtime.h"
#include "game/chasers.h"
#include "game/frame_guard.h"
#include "game/game.h"
#include "game/game_texts.h"
#include "game/game_time.h"

namespace tolvane {

namespace {

std::string arrowText(std::uint8_t scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

void drawFigure(Runtime& rt, float row, float column, const char* glyph) {
  lineStart(rt);
  rt.console.locate(row, column);
  lineStart(rt);
  rt.console.printText(glyph, true);
}

}  // namespace

void FramePace::hold(Runtime& rt) {
  rt.console.present(true);
  const std::int64_t now = rt.clock.programNanoseconds();
  slot_ = started_ ? slot_ + period : now + period;
  started_ = true;
  slot_ = std::max(slot_, now - catchUpLimit);
  // A repeat is judged by this frame's place in the pace, not by the clock: the frames
  // that make up for a tune's long frame take the repeats that came during it.
  rt.keyboard.staleRepeatsBefore(slot_ - staleRepeatAge);
  for (;;) {
    const std::int64_t left = slot_ - rt.clock.programNanoseconds();
    if (left <= 0) return;
    if (left >= period) {  // until the slot before: no key can end this part
      const Keyboard::Unheeded unheeded(rt.keyboard);
      rt.waitStep(static_cast<double>(left - period) / nanoseconds);
      continue;
    }
    // From here a key ends the wait; one that comes after this look wakes it.
    Keyboard::Awaited keys(rt.keyboard);
    if (!rt.keyboard.empty()) return;
    rt.waitStep(static_cast<double>(left) / nanoseconds);
  }
}

void movePlayer(GameState& gs) {
  // Compared in this order; the first equal text applies its change and its limit test.
  if (gs.keyText == arrowText(scan::left)) {
    gs.playerCol -= 1;
    if (gs.playerCol == 0) gs.playerCol = 1;
  } else if (gs.keyText == arrowText(scan::right)) {
    gs.playerCol += 1;
    if (gs.playerCol == fieldColumns + 1) gs.playerCol = fieldColumns;
  } else if (gs.keyText == arrowText(scan::down)) {
    gs.playerRow += 1;
    if (gs.playerRow == fieldRows + 1) gs.playerRow = fieldRows;
  } else if (gs.keyText == arrowText(scan::up)) {
    gs.playerRow -= 1;
    if (gs.playerRow == 0) gs.playerRow = 1;
  }
}

float chasersActiveAt(float elapsed) {
  const bool beforeEnd = elapsed < restUntilSeconds;
  const bool afterStart = elapsed > restFromSeconds;
  return (beforeEnd & afterStart) ? 0 : 1;
}

bool playerCaught(const GameState& gs) {
  auto on = [&](float row, float column) {
    const bool sameRow = row == gs.playerRow;
    const bool sameColumn = column == gs.playerCol;
    return sameRow & sameColumn;
  };
  const bool by1 = on(gs.chaser1Row, gs.chaser1Col);
  const bool by2 = on(gs.chaser2Row, gs.chaser2Col);
  const bool by3 = on(gs.chaser3Row, gs.chaser3Col);
  const bool by4 = on(gs.chaser4Row, gs.chaser4Col);
  return by1 | by2 | by3 | by4;
}

void playFrames(Game& game) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  Console& console = rt.console;

  lineStart(rt);
  gs.gameStart = timerSeconds(rt);
  FramePace pace;
  // Stale repeats are dropped only while the frames take one key each.
  struct RepeatLimit {
    Keyboard& keyboard;
    ~RepeatLimit() { keyboard.stopRepeatLimit(); }
  } limit{rt.keyboard};
  const Keyboard::Read read(rt.keyboard);
  for (;;) {
    lineStart(rt);
    gs.frameStart = timerSeconds(rt);
    lineStart(rt);
    console.clearScreen();
    lineStart(rt);
    gs.elapsed = secondsBetween(gs.gameStart, timerSeconds(rt));
    lineStart(rt);
    console.locate(timeRow, timeColumn);
    lineStart(rt);
    console.printUsing(text::timePicture, gs.elapsed, true);

    for (gs.redrawCount = 1; gs.redrawCount <= redrawPasses; gs.redrawCount += 1) {
      checkFrameTime(game, text::caughtDrawing);
      drawFigure(rt, gs.playerRow, gs.playerCol, text::playerGlyph);
      drawFigure(rt, gs.chaser1Row, gs.chaser1Col, text::chaser1Glyph);
      drawFigure(rt, gs.chaser2Row, gs.chaser2Col, text::chaser2Glyph);
      drawFigure(rt, gs.chaser3Row, gs.chaser3Col, text::chaser3Glyph);
      drawFigure(rt, gs.chaser4Row, gs.chaser4Col, text::chaser4Glyph);
    }

    pace.hold(rt);
    lineStart(rt);
    gs.keyText = console.readKey();
    checkFrameTime(game, text::caughtAfterKey);
    lineStart(rt);
    movePlayer(gs);
    checkFrameTime(game, text::caughtAfterMove);

    lineStart(rt);
    gs.chasersActive = chasersActiveAt(gs.elapsed);

    runChasers(game);

    lineStart(rt);
    const bool caught = playerCaught(gs);
    if (game.hooks.frameEnd) game.hooks.frameEnd(gs, caught);
    if (caught) return;
    checkFrameTime(game, text::caughtAtFrameEnd, GuardScreen::clearFirst);
  }
}

}  // namespace tolvane
