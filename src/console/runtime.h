// The context object: all of the program's module-level state below the game, created once
// by main and once per test, over the host's seams. No mutable globals anywhere else.
#pragma once
#include "console/console.h"
#include "console/files.h"
#include "console/host.h"
#include "console/keyboard.h"
#include "sound/speaker.h"
#include "console/timer.h"

namespace tolvane {

// A wait for a person (a key, the pause key) sleeps this long a pass at most: nobody can
// tell 8 ms, and the machine is not woken two thousand times a second for nothing.
inline constexpr double keyWaitSliceSeconds = 0.008;

struct Runtime {
  // `interactive`: standard input and output are the terminal (decides the error wait).
  Runtime(Clock& clock, Display& display, FileSystem& fileSystem, bool interactive);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock;
  Display& display;
  FileSystem& fileSystem;
  bool interactive;

  Keyboard keyboard;
  Console console;
  FileTable files;
  RandomState random;
  SpeakerQueue speaker{clock};
  MusicSettings music;

  // One pass of every waiting loop: the break and pause check, a presentation, idle().
  void waitStep();
  // The same without the idle: for a loop that only idles when it has nothing to do.
  void syncPoint();
  // The same for a wait that ends `secondsLeft` from now (fewer wake-ups on the real host).
  void waitStep(double secondsLeft);
};

}  // namespace tolvane
