// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/program_end.h"

#include "console/fatal_error.h"
#include "console/runtime.h"

namespace tolvane {

void lineStart(Runtime& rt) {
  if (rt.keyboard.takeBreak()) breakStop(rt);
  bool paused = rt.keyboard.takePause();
  if (!paused && !rt.keyboard.pauseHeld()) return;
  // The pause key toggles the hold; an outside hold keeps it until it is released too.
  for (;;) {
    rt.console.presentLastShown();
    rt.clock.idleFor(untilWoken);
    if (rt.keyboard.takeBreak()) breakStop(rt);
    if (rt.keyboard.takePause()) paused = !paused;
    if (!paused && !rt.keyboard.pauseHeld()) return;
  }
}

void endProgram(Runtime&) { throw EndProgram{}; }

void breakStop(Runtime&) { throw BreakStop{}; }

}  // namespace tolvane
