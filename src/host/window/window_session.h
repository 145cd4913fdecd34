// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop window for one run: the 80x25 cells drawn by the cell renderer, scaled by a
// whole factor, and the keyboard hook fed from the window's key events. The video work runs
// on a thread of its own, which sleeps until a key, a new picture, the cursor's blink or the
// next allowed presentation, until the program's clock takes the window over (on X11; see
// startKeyReader): from then on it is all done on the program's thread, in that clock's
// rests, and no other thread wakes for it. Either way only whole pictures handed over at
// the program's sync points are drawn, so no presentation ever shows half a picture. F11
// or Alt+Enter switches fullscreen.
// Closing the window ends the process as a hang-up does.
//
// How the real host uses it:
//   auto window = WindowSession::open(why);     // nullptr and a reason when no display
//   Runtime rt(clock, window->display(), files, true);
//   mixer.addSource(&window->bellVoice());
//   window->startKeyReader(rt.keyboard, &clock);
//   ... runProgram ...
//   window->close(&rt.console.screen(), hold);  // last picture, then the window goes
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "console/host.h"
#include "console/keyboard.h"
#include "host/real_clock.h"
#include "host/window/window_look.h"
#include "sound/audio.h"

namespace tolvane {

struct WindowStats {
  std::uint64_t presentations = 0;  // frames put on the screen
  std::uint64_t cellsRedrawn = 0;   // cells drawn again for them
  std::uint64_t bytesUploaded = 0;  // pixel bytes sent to the window for them, scaled
  struct {
    int x = 0, y = 0, width = 0, height = 0;
  } picture;  // where the picture stands in the window now
  std::uint64_t wakeUps = 0;  // times the window's thread woke, or the rests serving it ended
};

class WindowSession {
 public:
  static constexpr std::chrono::microseconds minPresentInterval{16667};  // at most 60 a second
  // The PC's text cursor blinks at a sixteenth of its 70 Hz refresh: 8 frames on, 8 off.
  static constexpr std::chrono::microseconds cursorBlinkHalfPeriod{114286};
  // Cells 9 pixels wide give the PC's own 720x400 text screen; 8 give 640x400, which a
  // screen narrower than 720 pixels gets instead of 9.
  static constexpr int defaultCellWidth = 9;

  // Opens the window (SDL's video side) and starts its thread. nullptr and a one-line
  // reason in `error` when there is no display to open it on.
  // The window looks as `look` says; with a `lookPath`, a change of fullscreen is saved
  // there (saveWindowLook) at once.
  static std::unique_ptr<WindowSession> open(std::string& error, int cellWidth = defaultCellWidth,
                                             WindowLook look = {}, const std::string& lookPath = {});
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  Display& display();
  // The source of the console's bell: the host adds it to its mixer.
  AudioSource& bellVoice();
  // Key events go to `keyboard` from now on (before, they are dropped); once. With a
  // `clock`, on X11, the window is the calling thread's from now on (the program's): the
  // window's thread ends, a present draws at once (or when the 60-a-second cap allows, at
  // the rest it shortens), and the clock's rests take in the window's events, watching the
  // X connection beside their wake-ups; close() holds the end screen on this thread too.
  void startKeyReader(Keyboard& keyboard, RealClock* clock = nullptr);
  // Presents `last` (when given); with `hold` the window then stays, showing it, until a
  // key is pressed or the window is closed (the program's last texts stay readable, as
  // they do in a terminal). Then the window goes. Idempotent.
  void close(const Screen* last = nullptr, bool hold = false);

  WindowStats stats() const;
  // The presentation, and fullscreen as F11 or Alt+Enter left it.
  WindowLook look() const;

  class Impl;

 private:
  explicit WindowSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
