// The virtual host of the tests and benchmarks: a clock that advances only when the program
// idles, an output that renders the sound time line behind it, a display that keeps the
// cells it was given, and a Runtime wired to them. Whole games run deterministically in
// milliseconds. By default the output renders each millisecond as it passes; setOutput()
// makes it render in large stretches a latency behind, as a real device does, which the
// program's waits must not notice.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "sound/audio.h"
#include "sound/timeline.h"
#include "console/host.h"
#include "console/runtime.h"
#include "host/posix_file_system.h"

namespace tolvane {

class VirtualClock : public Clock {
 public:
  static constexpr int framesPerStep = outputSampleRate / 1000;  // 1 ms a step

  VirtualClock(Mixer& mixer, double startTimeOfDay);
  double timeOfDay() override;
  void idle() override;
  std::int64_t programNanoseconds() const override { return nanosecondsAtFrame(static_cast<std::int64_t>(frames())); }

  // Renders `stepFrames` at a time, each stretch once it lies `latencyFrames` behind
  // program time. Call before anything is rendered.
  void setOutput(int stepFrames, int latencyFrames);

  // Advances by whole steps as idle() does (for a test that waits "outside" the program).
  void advance(double seconds);
  // Frames rendered since the start: the simulated time, exact. A test's helper thread may
  // watch it while the program idles.
  std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }
  double elapsedSeconds() const { return static_cast<double>(frames()) / outputSampleRate; }

  // Everything rendered, interleaved stereo, when capture is on: captured frame k is frame
  // k of the time line (program time k / 48000 s).
  bool capture = false;
  std::vector<std::int16_t> captured;
  // Frames of the time line rendered so far.
  std::int64_t renderedFrames() const { return rendered_; }

 private:
  void renderDue();

  Mixer& mixer_;
  double start_;
  std::atomic<std::uint64_t> frames_{0};  // written by idle() only
  int outputStep_ = framesPerStep;
  int latency_ = 0;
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

  Mixer mixer;
  VirtualClock clock;
  CellDisplay display;
  PosixFileSystem posixFiles;
  Runtime rt;
};

}  // namespace tolvane
