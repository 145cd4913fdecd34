// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual host of the tests and benchmarks: a clock that advances only when the program
// rests, an output that renders the sound time line behind it, a display that keeps the
// cells it was given, and a Runtime wired to them. Whole games run deterministically in
// milliseconds. By default the output renders each millisecond once program time is the
// sources' look-ahead past it; setOutput() makes it render in large stretches a latency
// behind, as a real device does, which the program's waits must not notice.
//
// Time is a discrete-event run on the program's time line, in nanoseconds from 0:
//   idleFor(s)  advances exactly s (to the nanosecond, rounded up), or to the first
//               scheduled event in that span that wakes the clock, whichever comes first;
//               `untilWoken` advances to the next event that wakes it (1 ms when nothing is
//               scheduled, so a helper thread that watches frames() can still act).
//   idle()      a hardware poll, which cannot know when its condition changes: 1 ms, or up
//               to the first event in it that wakes the clock.
//   wake()      ends the rest under way, or else the next one, at once (any thread).
// Scheduled events run on the resting thread, in time order (those at the same moment in the
// order they were scheduled, all of them before a wake among them ends the rest), at their
// exact program time; an event may schedule others.
// A key, a signal, a device pull are all events:
//   clock.at(0.25, [&] { rt.keyboard.push(key); });          // a key at 250 ms: it wakes the
//                                                             // rest only if the program waits
//                                                             // for keys, as on the real host
//   clock.signalAt(0.5, [&] { requestEnd(rt); });             // a handler, then a wake
//   clock.at(0.1, [&] { pc.audio().render(...); });           // a device pull of your own
// VirtualMachine::pressAt / breakAt / pauseAt are the keyboard's.
//
// Rest::polling keeps the old behaviour for a test that is about polling: every idleFor is one
// 1 ms idle(), whatever it asks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sound/audio.h"
#include "sound/timeline.h"
#include "console/host.h"
#include "console/runtime.h"
#include "host/posix_file_system.h"

namespace tolvane {

class VirtualClock : public Clock {
 public:
  static constexpr int framesPerStep = outputSampleRate / 1000;  // 1 ms a poll
  static constexpr std::int64_t pollNanoseconds = nanosecondsPerSecond / 1000;

  enum class Rest { exact, polling };
  // Thrown by a rest past `timeLimitSeconds` of program time: a wait that nothing ends (a
  // test that forgot its key) fails instead of resting for ever.
  struct TimeLimit {};
  double timeLimitSeconds = 3600;

  VirtualClock(Mixer& mixer, double startTimeOfDay);
  double timeOfDay() override;
  void idle() override;
  void idleFor(double seconds) override;
  void wake() override { wakePending_.store(true, std::memory_order_release); }
  std::int64_t programNanoseconds() const override { return now_.load(std::memory_order_acquire); }

  void setRest(Rest rest) { rest_ = rest; }

  // Runs `action` when program time reaches `seconds` (or `ns`) from the start: at once in
  // the rest that spans that moment. A moment already past runs at the next rest.
  void at(double seconds, std::function<void()> action);
  void atNanoseconds(std::int64_t ns, std::function<void()> action);
  // As at(), then wakes the clock, as a signal's handler cuts any rest short.
  void signalAt(double seconds, std::function<void()> action);
  // Program time of the next scheduled event, -1 when none.
  std::int64_t nextEventNanoseconds() const;

  // Renders `stepFrames` at a time, each stretch once it lies `latencyFrames` behind
  // program time (each at its own moment within a rest). Call before anything is rendered.
  void setOutput(int stepFrames, int latencyFrames);

  // Advances exactly `seconds` (rounded to the nanosecond), as a test that waits "outside"
  // the program: scheduled events run, wakes do not end it.
  void advance(double seconds);
  // Frames of the time line that have begun since the start. A test's helper thread may
  // watch it while the program rests.
  std::uint64_t frames() const { return static_cast<std::uint64_t>(frameAtNanoseconds(programNanoseconds())); }
  double elapsedSeconds() const { return static_cast<double>(programNanoseconds()) / nanosecondsPerSecond; }

  // Every rest the program took, when recording is on: what it asked and what it got.
  struct RestRecord {
    std::int64_t from = 0, to = 0;  // program time, ns
    double asked = 0;               // seconds; `untilWoken`; 0 for a poll (idle)
    bool woken = false;             // ended by a wake, not by its span
  };
  bool recordRests = false;
  std::vector<RestRecord> rests;

  // Everything rendered, interleaved stereo, when capture is on: captured frame k is frame
  // k of the time line (program time k / 48000 s).
  bool capture = false;
  std::vector<std::int16_t> captured;
  // Frames of the time line rendered so far.
  std::int64_t renderedFrames() const { return rendered_; }

 private:
  // Advances to `target` at most, running the events due on the way; with `wakeable`, stops
  // at the first moment a wake is pending. True when a wake ended it.
  bool runUntil(std::int64_t target, bool wakeable);
  void moveTo(std::int64_t ns);
  void renderDue();
  void rest(std::int64_t span, double asked);

  Mixer& mixer_;
  double start_;
  std::atomic<std::int64_t> now_{0};  // written by the resting thread only
  std::atomic<bool> wakePending_{false};
  Rest rest_ = Rest::exact;
  std::multimap<std::int64_t, std::function<void()>> events_;  // the resting thread's
  int outputStep_ = framesPerStep;
  int latency_ = outputLookaheadFrames;
  std::int64_t rendered_ = 0;
  std::vector<std::int16_t> step_;
};

class CellDisplay : public Display {
 public:
  void present(const Screen& screen, bool) override {
    shown = screen;
    ++presentations;
  }
  void bell() override { ++bells; }

  Screen shown;
  int presentations = 0;
  int bells = 0;
};

// A Runtime on the virtual host, the speaker already connected to the mixer.
struct VirtualMachine {
  explicit VirtualMachine(double startTimeOfDay = 12 * 3600.0, bool interactive = true);
  ~VirtualMachine();

  // The keyboard's events at a program time (seconds from the start): a keystroke typed,
  // Ctrl+Break, the pause key.
  void pressAt(double seconds, Keystroke key) {
    clock.at(seconds, [this, key] { rt.keyboard.push(key); });
  }
  void breakAt(double seconds) {
    clock.at(seconds, [this] { rt.keyboard.pressBreak(); });
  }
  void pauseAt(double seconds) {
    clock.at(seconds, [this] { rt.keyboard.pressPause(); });
  }

  Mixer mixer;
  VirtualClock clock;
  CellDisplay display;
  PosixFileSystem posixFiles;
  Runtime rt;
};

}  // namespace tolvane
