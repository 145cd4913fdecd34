/*
 * Turns pending key presses into a hold or a thrown stop, which runProgram catches.
 */
#include "console/program_end.h"

#include "console/fatal_error.h"
#include "console/runtime.h"

namespace tolvane {

void lineStart(Runtime& rt) {
  // Break comes first, so it wins over a pending pause.
  if (rt.keyboard.takeBreak()) breakStop(rt);
  if (!rt.keyboard.takePause()) return;
  for (;;) {
    rt.console.presentLastShown();
    rt.clock.idleFor(untilWoken);
    if (rt.keyboard.takeBreak()) breakStop(rt);
    if (rt.keyboard.takePause()) return;
  }
}

void endProgram(Runtime&) { throw EndProgram{}; }

void breakStop(Runtime&) { throw BreakStop{}; }

}  // namespace tolvane
