// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/frame_guard.h"

#include "console/program_end.h"
#include "console/runtime.h"
#include "game/game.h"
#include "game/game_time.h"

namespace tolvane {

// Ends the program when the current frame has run too long, measured from frameStart, which the
// caller must set as each frame begins.
void checkFrameTime(Game& game, const char* message, GuardScreen screen) {
  Runtime& rt = game.rt;
  lineStart(rt);
  const float reading = timerSeconds(rt);
  // Exactly one second still passes. Across midnight, a start of 86399.5 and a reading of 0.25
  // count as 0.75 seconds.
  if (!isLongerThan(game.state.frameStart, reading, frameAllowanceSeconds)) return;

  if (screen == GuardScreen::clearFirst) {
    lineStart(rt);
    rt.console.clearScreen();
  }
  lineStart(rt);
  rt.console.locate(guardMessageRow, guardMessageColumn);
  lineStart(rt);
  rt.console.printText(message, true);
  for (int i = 0; i < guardBeeps; ++i) {
    lineStart(rt);
    beep(rt);
  }
  lineStart(rt);
  endProgram(rt);
}

}  // namespace tolvane
