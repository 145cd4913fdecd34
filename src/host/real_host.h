// SPDX-License-Identifier: GPL-2.0-or-later
// The real machine the game runs on: the terminal (display and key reader) or a desktop
// window, the clock, the files of the current directory, the audio output and the simulated
// PC with its sound card, wired into a Runtime and the wave player's context. close() (also
// run by the destructor) stops the sound, draws the last screen and gives the terminal back
// as it was (or closes the window).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "console/host.h"
#include "host/window/window_look.h"
#include "sound/audio.h"
#include "host/pc/simulated_pc.h"
#include "host/posix_file_system.h"
#include "host/real_clock.h"

namespace tolvane {

struct Runtime;
struct WaveContext;
class Keyboard;
class AudioOutput;

class RealHost {
 public:
  // nullptr and a one-line reason in `error` when standard input or output is not a
  // terminal (or the terminal cannot be set up).
  static std::unique_ptr<RealHost> open(std::string& error);
  // The same in a desktop window; nullptr and a reason when no window can be opened. The
  // window looks as it did at the end of the last run (the user's config folder keeps it),
  // with `presentation` instead when given, which is kept for the next run.
  static std::unique_ptr<RealHost> openWindow(std::string& error,
                                              std::optional<Presentation> presentation = std::nullopt);
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  Runtime& runtime() { return *runtime_; }
  WaveContext& wave() { return *wave_; }
  // Idempotent. `hold`: a window stays, showing the last screen, until a key or its close
  // button (a terminal keeps its last screen anyway).
  void close(bool hold = false);

  // Where the cells are shown and the keys come from.
  class Front {
   public:
    virtual ~Front() = default;
    virtual Display& display() = 0;
    // Starts the keys; a front that reads them on the program's thread does so in `clock`'s rests.
    virtual void startKeys(Keyboard& keyboard, RealClock& clock) = 0;
    // The clock whose rest a signal that asks for a redraw ends (a terminal's resize).
    virtual void wakeOnSignals(Clock&) {}
    virtual AudioSource* bell() { return nullptr; }
    virtual void close(const Screen* last, bool hold) = 0;
  };

 private:
  explicit RealHost(std::unique_ptr<Front> front);

  std::unique_ptr<Front> front_;
  RealClock clock_;
  PosixFileSystem files_;
  Mixer mixer_;
  SimulatedPc pc_{clock_};
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<WaveContext> wave_;
  std::unique_ptr<AudioOutput> audio_;
  bool closed_ = false;
};

}  // namespace tolvane
