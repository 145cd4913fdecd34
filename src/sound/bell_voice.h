// SPDX-License-Identifier: GPL-2.0-or-later
// A voice of the mixer for the hosts that have no bell of their own (the desktop window,
// the browser page). Thread-safe: rung on the program's thread, rendered on the output's.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "sound/audio.h"

namespace tolvane {

// The console's bell: the BIOS's beep, 1193180 / 1331 Hz (about 896 Hz) for a quarter
// second, as a square wave at the speaker's loudness. Bells rung in a row are beeps one
// after another with a short silence between, as the BIOS gives them, not one long tone;
// at most `maxQueued` wait, so a burst of refused keys rings a moment, not a minute.
class BellVoice : public AudioSource {
 public:
  static constexpr int pitDivisor = 1331;
  static constexpr std::int64_t pitClockHz = 1193180;
  static constexpr int lengthFrames = outputSampleRate / 4;
  static constexpr int gapFrames = outputSampleRate / 20;
  static constexpr int periodFrames = lengthFrames + gapFrames;
  static constexpr int maxQueued = 3;
  static constexpr std::int32_t amplitude = 5000;

  void ring() {
    int left = left_.load();
    while (left + periodFrames <= maxQueued * periodFrames &&
           !left_.compare_exchange_weak(left, left + periodFrames)) {
    }
    announceSound();
  }

  // The bell is no device of the program's: it sounds from the next stretch the output
  // renders, whatever frame of the time line that is.
  bool silentFrom(std::int64_t) const override { return left_.load() <= 0; }
  void render(std::int32_t* mix, std::int64_t, std::size_t frames) override {
    const int left = left_.load();
    if (left <= 0) return;
    const std::size_t n = std::min<std::size_t>(frames, static_cast<std::size_t>(left));
    for (std::size_t i = 0; i < n; ++i) {
      // Each beep's period is its tone, then its gap; `left` counts down to the last gap's end.
      const int intoPeriod = periodFrames - 1 - (left - 1 - static_cast<int>(i)) % periodFrames;
      // Half periods counted in exact integers: phase_ runs in PIT clocks times the rate.
      const bool high = (phase_ * 2 / (static_cast<std::int64_t>(pitDivisor) * outputSampleRate)) % 2 == 0;
      phase_ = (phase_ + pitClockHz) % (2LL * pitDivisor * outputSampleRate);
      if (intoPeriod >= lengthFrames) continue;
      const std::int32_t v = high ? amplitude : -amplitude;
      mix[2 * i] += v;
      mix[2 * i + 1] += v;
    }
    // A ring meanwhile added whole periods, which leaves the place within one as it was.
    left_.fetch_sub(static_cast<int>(n));
  }

 private:
  std::atomic<int> left_{0};
  std::int64_t phase_ = 0;  // audio thread only
};

}  // namespace tolvane
