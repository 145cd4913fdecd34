// SPDX-License-Identifier: GPL-2.0-or-later
// Whole games on the virtual host. `ScriptedClock` sits over the virtual clock: it types
// scripted keys at their exact virtual time (so waits and frames see them exactly when a
// player would have pressed them) and can shift the time of day from a chosen reading on
// (work that takes time where the virtual host takes none). `GameMachine` wires a Runtime,
// the simulated PC and the wave player's context over it, runs the program as main does,
// and records every frame's values and the chasers' sounds.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/host.h"
#include "support/dodging.h"
#include "console/keyboard.h"
#include "console/program_runner.h"
#include "console/runtime.h"
#include "game/game.h"
#include "host/pc/simulated_pc.h"
#include "host/posix_file_system.h"
#include "host/virtual_host.h"
#include "wave/play_wave.h"

namespace tolvane::testing {

inline constexpr double noon = 12 * 3600.0;
inline constexpr char cardSetting[] = "A220 I5 D1 H5 P330 T6";

inline constexpr double virtualTimeLimitSeconds = 900;
struct VirtualTimeLimit {};

class ScriptedClock : public Clock {
 public:
  explicit ScriptedClock(VirtualClock& base) : base_(base) {}

  double timeOfDay() override {
    ++reads_;
    if (jumpRead_ && reads_ >= *jumpRead_) {
      offset_ += jumpSeconds_;
      jumpRead_.reset();
    }
    return std::fmod(base_.timeOfDay() + offset_, 86400.0);
  }

  std::int64_t programNanoseconds() const override { return base_.programNanoseconds(); }

  // A game that never ends would rest forever on the virtual host; fail it instead.
  void idle() override {
    checkLimit();
    base_.idle();
  }
  void idleFor(double seconds) override {
    checkLimit();
    base_.idleFor(seconds);
  }
  void wake() override { base_.wake(); }

  // Runs `action` at `seconds` of virtual time (see VirtualClock::at).
  void at(double seconds, std::function<void()> action) { base_.at(seconds, std::move(action)); }

  // From the `read`-th reading of the time of day on (counting from 1), the clock stands
  // `seconds` later than the virtual time.
  void jumpAtRead(long read, double seconds) {
    jumpRead_ = read;
    jumpSeconds_ = seconds;
  }
  long reads() const { return reads_; }

 private:
  void checkLimit() const {
    if (base_.elapsedSeconds() > virtualTimeLimitSeconds) throw VirtualTimeLimit{};
  }

  VirtualClock& base_;
  long reads_ = 0;
  std::optional<long> jumpRead_;
  double jumpSeconds_ = 0;
  double offset_ = 0;
};

// Passes a source's sound to the mixer and keeps a copy (the card's output alone, every
// frame of it: it never lets the mixer skip a silent stretch).
class CapturingSource : public AudioSource {
 public:
  explicit CapturingSource(AudioSource& inner) : inner_(inner) {}
  bool silentFrom(std::int64_t) const override { return false; }
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override {
    own_.assign(frames * outputChannels, 0);
    inner_.render(own_.data(), firstFrame, frames);
    for (std::size_t i = 0; i < own_.size(); ++i) mix[i] += own_[i];
    captured.insert(captured.end(), own_.begin(), own_.end());
  }
  std::vector<std::int32_t> captured;

 private:
  AudioSource& inner_;
  std::vector<std::int32_t> own_;
};

// The test display, with a look at every presentation as it happens.
class WatchedDisplay : public CellDisplay {
 public:
  void present(const Screen& screen, bool force) override {
    CellDisplay::present(screen, force);
    if (onPresent) onPresent(screen);
  }
  std::function<void(const Screen&)> onPresent;
};

// One frame as the game left it after the collision test.
struct FrameRecord {
  int frame = 0;
  float elapsed = 0;
  float chasersActive = 0;
  float player[2]{}, chaser1[2]{}, chaser2[2]{}, chaser3[2]{}, chaser4[2]{};
  std::vector<ChaserSound> sounds;
  bool caught = false;
  std::uint32_t randomState = 0;
  long clockReads = 0;  // readings of the time of day up to the collision test
};

inline Keystroke enterKey() { return Keystroke{13, 28}; }
inline Keystroke arrowKey(std::uint8_t scanCode) { return Keystroke{0, scanCode}; }

struct GameMachine {
  explicit GameMachine(double startTimeOfDay = noon, FileSystem* files = nullptr)
      : virtualClock(mixer, startTimeOfDay),
        clock(virtualClock),
        rt(clock, display, files ? *files : posixFiles, true),
        wave{rt, pc, pc, [this](const char* name) -> std::optional<std::string> {
               if (std::string_view(name) == "BLASTER") return blaster;
               return std::nullopt;
             }} {
    mixer.addSource(&rt.speaker);
    mixer.addSource(&card);
  }
  ~GameMachine() {
    mixer.removeSource(&card);
    mixer.removeSource(&rt.speaker);
  }

  // Keys as a player types them, starting at virtual time `seconds`, one every `gap`.
  void type(double seconds, std::string_view text, double gap = 0.05) {
    for (char c : text) {
      const Keystroke key = c == '\r' ? enterKey() : Keystroke{static_cast<std::uint8_t>(c), 0};
      press(seconds, key);
      seconds += gap;
    }
  }
  // `repeat`: the keyboard's auto-repeat, as a host that knows it says.
  void press(double seconds, Keystroke key, bool repeat = false) {
    clock.at(seconds, [this, key, repeat] { rt.keyboard.push(key, repeat); });
  }
  // Ctrl+Break now, and a key a second later for the wait that follows the report.
  void breakNow() {
    rt.keyboard.pressBreak();
    keyAfterReport();
  }
  void breakAt(double seconds) {
    clock.at(seconds, [this] { breakNow(); });
  }
  // A key for "Hit any key to return to system", typed once the report is up.
  void keyAfterReport(double delay = 1.0) {
    press(virtualClock.elapsedSeconds() + delay, Keystroke{' ', 57});
  }

  // The pause key now, and again `seconds` later: the program holds in between.
  void holdFor(double seconds) {
    rt.keyboard.pressPause();
    clock.at(virtualClock.elapsedSeconds() + seconds, [this] { rt.keyboard.pressPause(); });
  }

  // The start-up answered: a key at the welcome screen (it stands typed), then Enter.
  // Returns the time of the Enter: keys pressed with it are the first frames' keys.
  double answerDifficulty(std::string_view answer = "1", double seconds = 0.1) {
    constexpr double gap = 0.05;
    type(seconds, std::string(answer) + "\r", gap);
    return seconds + gap * static_cast<double>(answer.size());
  }

  int play() {
    GameHooks hooks;
    hooks.chaserSound = [this](const ChaserSound& s) {
      pendingSounds.push_back(s);
      if (onChaserSound) onChaserSound(s);
    };
    hooks.frameEnd = [this](const GameState& gs, bool caught) {
      FrameRecord r;
      r.frame = static_cast<int>(frames.size()) + 1;
      r.elapsed = gs.elapsed;
      r.chasersActive = gs.chasersActive;
      r.player[0] = gs.playerRow, r.player[1] = gs.playerCol;
      r.chaser1[0] = gs.chaser1Row, r.chaser1[1] = gs.chaser1Col;
      r.chaser2[0] = gs.chaser2Row, r.chaser2[1] = gs.chaser2Col;
      r.chaser3[0] = gs.chaser3Row, r.chaser3[1] = gs.chaser3Col;
      r.chaser4[0] = gs.chaser4Row, r.chaser4[1] = gs.chaser4Col;
      r.sounds = std::exchange(pendingSounds, {});
      r.caught = caught;
      r.randomState = rt.random.value;
      r.clockReads = clock.reads();
      frames.push_back(std::move(r));
      if (onFrameEnd) onFrameEnd(gs, caught);
    };
    return runProgram(rt, [&] { runGame(rt, wave, hooks); });
  }

  const Screen& screen() const { return rt.console.screen(); }
  std::string row(int r) const { return screen().rowText(r); }

  Mixer mixer;
  VirtualClock virtualClock;
  ScriptedClock clock;
  WatchedDisplay display;
  PosixFileSystem posixFiles;
  Runtime rt;
  SimulatedPc pc{clock};
  CapturingSource card{pc.audio()};
  std::optional<std::string> blaster = cardSetting;
  WaveContext wave;

  std::vector<FrameRecord> frames;
  std::vector<ChaserSound> pendingSounds;
  std::function<void(const GameState&, bool)> onFrameEnd;
  std::function<void(const ChaserSound&)> onChaserSound;
};

// The dodging player (support/dodging.h) on the game's state: the next frame's arrow key,
// or none to stand still.
inline std::optional<std::uint8_t> dodge(const GameState& gs) {
  auto at = [](float row, float col) { return FieldPlace{static_cast<int>(row), static_cast<int>(col)}; };
  const FieldPlace chasers[] = {at(gs.chaser1Row, gs.chaser1Col), at(gs.chaser2Row, gs.chaser2Col),
                                 at(gs.chaser4Row, gs.chaser4Col)};
  const DodgeStep step = dodgeStep(at(gs.playerRow, gs.playerCol), chasers, static_cast<int>(gs.chaser3Row));
  if (step == stepUp) return scan::up;
  if (step == stepDown) return scan::down;
  if (step == stepLeft) return scan::left;
  if (step == stepRight) return scan::right;
  return std::nullopt;
}

// Trailing blanks removed (for comparing screen rows).
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace tolvane::testing
