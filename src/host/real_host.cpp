// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/real_host.h"

#include "console/runtime.h"
#include "sound/audio_output.h"
#include "host/terminal/terminal_session.h"
#include "host/window/window_session.h"
#include "wave/wave_context.h"

namespace tolvane {

namespace {

// Puts a playable host together from a terminal or a window, the runtime, the simulated PC and the
// sound output. The two adapters hide which kind of session is in use, so RealHost sees only a
// Front for display, keys, bell and closing. The open functions return null when the session
// cannot be opened; otherwise the constructor wires the parts up in order of dependence, and
// close() takes the sound and the front down again.
class TerminalFront : public RealHost::Front {
 public:
  explicit TerminalFront(std::unique_ptr<TerminalSession> session) : session_(std::move(session)) {}
  Display& display() override { return session_->display(); }
  void startKeys(Keyboard& keyboard, RealClock& clock) override { session_->startKeyReader(keyboard, &clock); }
  void wakeOnSignals(Clock& clock) override { session_->wakeOnSignals(&clock); }
  void close(const Screen* last, bool) override { session_->close(last); }

 private:
  std::unique_ptr<TerminalSession> session_;
};

// Unlike the terminal's front, it offers a bell voice to the mixer and passes `hold` on to its
// session.
class WindowFront : public RealHost::Front {
 public:
  explicit WindowFront(std::unique_ptr<WindowSession> window) : window_(std::move(window)) {}
  Display& display() override { return window_->display(); }
  void startKeys(Keyboard& keyboard, RealClock& clock) override { window_->startKeyReader(keyboard, &clock); }
  AudioSource* bell() override { return &window_->bellVoice(); }
  void close(const Screen* last, bool hold) override { window_->close(last, hold); }

 private:
  std::unique_ptr<WindowSession> window_;
};

}  // namespace

std::unique_ptr<RealHost> RealHost::open(std::string& error) {
  auto session = TerminalSession::open(error);
  if (!session) return nullptr;
  return std::unique_ptr<RealHost>(new RealHost(std::make_unique<TerminalFront>(std::move(session))));
}

std::unique_ptr<RealHost> RealHost::openWindow(std::string& error, std::optional<Presentation> presentation) {
  const std::string path = windowLookPath();
  const WindowLook saved = loadWindowLook(path);
  WindowLook look = saved;
  // A presentation given by the caller overrides the saved one, and the difference from `saved` is
  // what gets it stored below. That happens only after the window has opened, so a failed start
  // leaves the stored look alone.
  if (presentation) look.presentation = *presentation;
  auto window = WindowSession::open(error, WindowSession::defaultCellWidth, look, path);
  if (!window) return nullptr;
  // Not being able to keep the choice loses no game: the next run opens as the default.
  if (look != saved) saveWindowLook(path, look);
  return std::unique_ptr<RealHost>(new RealHost(std::make_unique<WindowFront>(std::move(window))));
}

RealHost::RealHost(std::unique_ptr<Front> front) : front_(std::move(front)) {
  runtime_ = std::make_unique<Runtime>(clock_, front_->display(), files_, true);
  wave_ = std::make_unique<WaveContext>(*runtime_, pc_, pc_);
  mixer_.addSource(&runtime_->speaker);
  mixer_.addSource(&pc_.audio());
  if (AudioSource* bell = front_->bell()) mixer_.addSource(bell);
  audio_ = std::make_unique<AudioOutput>(mixer_, clock_);
  // Started once the sources are in the mixer; keys come last, as they need the runtime's
  // keyboard.
  audio_->start();
  front_->wakeOnSignals(clock_);
  front_->startKeys(runtime_->keyboard, clock_);
}

RealHost::~RealHost() { close(); }

void RealHost::close(bool hold) {
  // The destructor calls this too, so after an explicit close(true) the second call does nothing
  // and the first `hold` counts.
  if (closed_) return;
  closed_ = true;
  runtime_->speaker.stop();
  // The output stops before its sources are removed, and the front closes last because the bell
  // belongs to its window.
  audio_->stop();
  if (AudioSource* bell = front_->bell()) mixer_.removeSource(bell);
  mixer_.removeSource(&pc_.audio());
  mixer_.removeSource(&runtime_->speaker);
  front_->close(&runtime_->console.screen(), hold);
}

}  // namespace tolvane
