// SPDX-License-Identifier: GPL-2.0-or-later
// The machine of the browser page: the canvas display, the resting clock, the files kept in
// the browser's storage, the Web Audio output and the simulated PC with its sound card,
// wired into a Runtime and the wave player's context as the terminal's host does. One is
// made for every run of the program, so a restart starts from a fresh machine.
//
// The files are the POSIX calls over emscripten's file system, whose play directory the
// page keeps in memory and stores in IndexedDB. There fsync saves the directory's changes
// and the program rests until they are stored (or the save failed: then fsync fails), so
// the file layer's safe rewrite (fsync the new file, rename, fsync the directory) leaves
// the new score in the browser's storage before it goes on. Opening a file for reading
// first brings in the stored copy, which another tab of the page may have changed.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "host/pc/simulated_pc.h"
#include "host/web/browser/canvas_display.h"
#include "host/web/browser/web_clock.h"
#include "host/posix_file_system.h"
#include "host/web/key_map.h"
#include "host/web/web_audio.h"
#include "sound/audio.h"

namespace tolvane {

struct Runtime;
struct WaveContext;

// Where the page keeps its files (in the browser's storage), and the starter files built in.
inline constexpr char webPlayDirectory[] = "/tolvane";
inline constexpr char webStarterDirectory[] = "/starter";
// The simulated card's own settings, as `make play` sets them.
inline constexpr char webBlasterSetting[] = "A220 I5 D1 H5 P330 T6";

class WebFileSystem : public PosixFileSystem {
 public:
  int open(int at, const std::string& path, int flags, unsigned mode) override;
  int fsync(int fd) override;
};

class WebHost {
 public:
  WebHost();
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  Runtime& runtime() { return *runtime_; }
  WaveContext& wave() { return *wave_; }
  CanvasDisplay& display() { return display_; }
  WebAudioOutput& audio() { return audio_; }

  // A key event of the page: the hook's flags, or a keystroke for the buffer; ends a rest.
  void key(std::string_view key, unsigned modifiers);
  // True while the program reads keys (a wait for keys, play's frames): the page takes
  // the keyboard's events from the browser only then.
  bool takingKeys() const;
  // The page's outside hold (hidden): the keyboard's pause hold, without a key press.
  void hold(bool on);
  // Rests until the sound of the run so far has been played (the last wave, the bells),
  // at most `drainLimitSeconds`, and not at all while the page's node is not pulling.
  void drainSound();
  static constexpr double drainLimitSeconds = 2.0;
  // Stops the sound and puts the last screen on the canvas. Idempotent.
  void close();

 private:
  double beforeRest();

  BellVoice bell_;
  CanvasDisplay display_{bell_};
  WebClock clock_;
  WebFileSystem files_;
  Mixer mixer_;
  SimulatedPc pc_{clock_};
  WebAudioOutput audio_{mixer_, clock_};
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<WaveContext> wave_;
  std::unique_ptr<WebKeyFeed> keys_;
  bool closed_ = false;
};

// Makes the play directory the current one, with the starter files copied in (and stored)
// where missing, and BLASTER set to the simulated card when it is not set. False with a
// reason when the directory cannot be used.
bool preparePlayDirectory(std::string& error);

}  // namespace tolvane
