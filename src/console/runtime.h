// SPDX-License-Identifier: GPL-2.0-or-later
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

// A rest longer than this goes out with the picture presented whatever the display's own
// spacing of presentations: nothing else may come to show it before the rest ends.
inline constexpr double unshownRestSeconds = 0.016;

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
  // One pass of a wait whose condition cannot change before `secondsLeft` (`untilWoken`
  // for a wait for a person) unless a key, a signal or the sound wakes the clock: the
  // check, a presentation, then the clock's rest for that long.
  void waitStep(double secondsLeft);
};

}  // namespace tolvane
