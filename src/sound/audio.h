// SPDX-License-Identifier: GPL-2.0-or-later
// The mixing half of the audio engine. Sources (the speaker, the sound card) keep what they
// play as schedules on the program's time line; the mixer adds any stretch of that time line
// into stereo frames at the fixed output rate, and the renderer is what an output pulls: the
// time line a fixed latency behind program time, stretch after stretch with nothing lost or
// played twice. The drivers (the SDL device's callback, the pacing thread, the virtual clock,
// a browser's audio worklet) only call the renderer. Thread-safe: sources may be added, and
// the program may change them, while another thread mixes.
#pragma once
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "console/host.h"
#include "sound/timeline.h"

namespace tolvane {

// Told when a source that was silent has something to play again (so a driver that rests
// while all is silent can wake). Called on the program's thread, with no source lock held.
class SoundListener {
 public:
  virtual ~SoundListener() = default;
  virtual void soundBegins() = 0;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Adds frames [firstFrame, firstFrame + frames) of the time line (interleaved left, right)
  // into `mix`. Frames older than the source still keeps are silent. A source brings its
  // device up to the end of the stretch first; the output's thread calls this.
  virtual void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) = 0;
  // True when nothing the source now holds sounds at `frame` or later.
  virtual bool silentFrom(std::int64_t frame) const = 0;

  void setListener(SoundListener* listener) { listener_.store(listener); }

 protected:
  void announceSound() {
    if (SoundListener* listener = listener_.load()) listener->soundBegins();
  }

 private:
  std::atomic<SoundListener*> listener_{nullptr};
};

class Mixer : public SoundListener {
 public:
  void addSource(AudioSource* source);
  void removeSource(AudioSource* source);
  // Fills `out` with frames [firstFrame, firstFrame + frames): the sum of all sources,
  // clipped to 16 bits.
  void mix(std::int16_t* out, std::int64_t firstFrame, std::size_t frames);
  bool silentFrom(std::int64_t frame) const;
  // Frames mixed since construction (silent stretches the renderer skipped included).
  std::uint64_t framesMixed() const { return framesMixed_.load(); }
  void countSkipped(std::size_t frames) { framesMixed_ += frames; }

  void setListener(SoundListener* listener) { listener_.store(listener); }
  void soundBegins() override;

 private:
  mutable std::mutex mutex_;
  std::vector<AudioSource*> sources_;
  std::vector<std::int32_t> accumulator_;
  std::atomic<std::uint64_t> framesMixed_{0};
  std::atomic<SoundListener*> listener_{nullptr};
};

// The time line as an output hears it: `latencyFrames` behind the clock's program time.
// A device's clock is never the program's: one that consumes a little fast would run the
// output ahead of program time, a slow one would fall ever further behind. So the renderer
// steers: it measures, at each pull, how far the stretch it hands out lies from its target
// (now - latency), smooths that over half a second, and plays the time line at a ratio
// 1 +- 0.5 % (a proportional and an integral term, changed a little at each pull) through
// a windowed-sinc interpolator, so the latency stays on its target whatever the device's
// clock, with nothing skipped or played twice. The devices and their waits stay on program
// time. Not thread-safe by itself: one driver pulls at a time.
class TimelineRenderer {
 public:
  static constexpr std::int64_t resyncFrames = outputSampleRate / 5;  // 200 ms
  static constexpr std::int64_t neverResync = INT64_MAX / 4;
  static constexpr double largestRateChange = 0.005;

  // `resync`: how far behind the output may fall before it skips ahead (neverResync for a
  // driver that is no clock, such as one writing a file: it is neither steered either).
  TimelineRenderer(Mixer& mixer, const Clock& clock, int latencyFrames, std::int64_t resync = resyncFrames);

  // Fills `out` with the next `frames` frames of the time line. The first pull, and one
  // that finds the output more than its resync limit behind (a suspended machine, a device
  // that stalled), starts afresh at now - latency; every other goes on where the last one
  // ended, so a driver that is late for a while plays everything, only later, and catches
  // up at once in the next silence. While all sources are silent nothing is mixed.
  void pull(std::int16_t* out, std::size_t frames);
  // How long a driver should wait before it pulls `frames` frames, so that it asks for no
  // frame past program time now (0: at once). A driver that cannot wait pulls anyway; the
  // devices then run ahead of the program by the difference.
  std::int64_t nanosecondsUntilReady(std::size_t frames) const;
  // True when nothing sounds from the frame the next pull would start at.
  bool silentAhead() const;
  // The next pull starts at `frame` (for a driver that comes back after a rest: what sounded
  // since is played late rather than lost). Not while another thread pulls.
  void restartAt(std::int64_t frame);

  int latencyFrames() const { return latency_; }
  // The frame the next pull starts at, if it goes on from the last one (any thread may ask).
  std::int64_t position() const { return position_.load(); }
  // Where exactly on the time line the next pull's first frame lies, and how many time-line
  // frames each output frame advances now.
  // (The driver's thread only.)
  double exactPosition() const { return static_cast<double>(position_.load()) + fraction_; }
  // These any thread may ask: the ratio, how far (frames) the last pull lay behind its
  // target, pulls that skipped sound (started afresh while something sounded), and pulls
  // that asked for frames past program time.
  double ratio() const { return ratio_.load(); }
  double lastError() const { return lastError_.load(); }
  std::uint64_t skips() const { return skips_.load(); }
  std::uint64_t pullsAhead() const { return ahead_.load(); }

 private:
  static constexpr int reach = 8;  // the interpolator's taps on each side
  std::int64_t startOfNextPull(std::int64_t nowFrame) const;
  bool heardSilentFrom(std::int64_t frame) const;
  void jumpTo(std::int64_t frame);
  void steer(std::int64_t nowNs, std::size_t frames);
  // Brings the mixed time line up to `end` (exclusive).
  void mixUpTo(std::int64_t end);

  Mixer& mixer_;
  const Clock& clock_;
  int latency_;
  std::int64_t resync_;
  bool steered_;
  std::atomic<bool> started_{false};
  std::atomic<std::int64_t> position_{0};  // the next output frame's time-line frame ...
  double fraction_ = 0;                    // ... and how far past it
  // The time line as mixed, frames [mixedFrom_, mixedEnd_), interleaved.
  std::vector<std::int16_t> mixed_;
  std::vector<float> left_, right_;  // the stretch an interpolating pull reads
  std::int64_t mixedFrom_ = 0;
  std::atomic<std::int64_t> mixedEnd_{0};
  std::atomic<std::int64_t> soundUntil_{0};  // the end of the last frame mixed that was not 0
  double error_ = 0;     // smoothed, in frames
  double integral_ = 0;  // the ratio's integral term
  std::atomic<double> ratio_{1};
  std::atomic<double> lastError_{0};
  std::atomic<std::uint64_t> skips_{0};
  std::atomic<std::uint64_t> ahead_{0};
};

}  // namespace tolvane
