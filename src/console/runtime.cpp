#include "console/runtime.h"

#include "console/program_end.h"

namespace tolvane {

Runtime::Runtime(Clock& clock, Display& display, FileSystem& fileSystem, bool interactive)
    : clock(clock), display(display), fileSystem(fileSystem), interactive(interactive),
      console(*this) {}

void Runtime::syncPoint() {
  lineStart(*this);
  console.present();
}

void Runtime::waitStep() {
  syncPoint();
  clock.idle();
}

void Runtime::waitStep(double secondsLeft) {
  syncPoint();
  clock.idleFor(secondsLeft);
}

}  // namespace tolvane
