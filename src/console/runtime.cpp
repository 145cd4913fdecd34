#include "console/runtime.h"

#include "console/program_end.h"

namespace tolvane {

Runtime::Runtime(Clock& clock, Display& display, FileSystem& fileSystem, bool interactive)
    : clock(clock), display(display), fileSystem(fileSystem), interactive(interactive),
      console(*this) {}

void Runtime::waitStep() {
  lineStart(*this);
  console.present();
  clock.idle();
}

void Runtime::waitStep(double secondsLeft) {
  lineStart(*this);
  console.present();
  clock.idleFor(secondsLeft);
}

}  // namespace tolvane
