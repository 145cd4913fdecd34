// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/runtime.h"

#include "console/program_end.h"

namespace tolvane {

// Ties the program's state to the host's clock and display, and gives waiting loops their pass.
// lineStart runs first, so a break throws before the picture is presented or the clock rests.
Runtime::Runtime(Clock& clock, Display& display, FileSystem& fileSystem, bool interactive)
    : clock(clock), display(display), fileSystem(fileSystem), interactive(interactive),
      console(*this) {
  keyboard.wakeOnKeys(&clock);
}

void Runtime::syncPoint() {
  lineStart(*this);
  console.present();
}

void Runtime::waitStep() {
  syncPoint();
  clock.idle();
}

void Runtime::waitStep(double secondsLeft) {
  lineStart(*this);
  console.present(secondsLeft > unshownRestSeconds);
  clock.idleFor(secondsLeft);
}

}  // namespace tolvane
