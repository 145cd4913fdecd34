// SPDX-License-Identifier: GPL-2.0-or-later
// An output whose device keeps its own clock, on a clock the test moves: a device 300 ppm
// fast and one 300 ppm slow, calling back with some jitter, for minutes of program time (the
// benchmark runs ten).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/audio.h"

namespace tolvane {
namespace {

struct SetClock : Clock {
  std::int64_t ns = 1'000'000'000;
  double timeOfDay() override { return 0; }
  void idle() override {}
  std::int64_t programNanoseconds() const override { return ns; }
};

constexpr double toneHz = 375;  // 128 frames a cycle
constexpr double amplitude = 10000;

double toneAt(double frame) { return amplitude * std::sin(2 * M_PI * toneHz * frame / outputSampleRate); }

struct Tone : AudioSource {
  Tone() {
    for (int i = 0; i < 128; ++i) cycle[i] = static_cast<std::int32_t>(std::lround(toneAt(i)));
  }
  std::int32_t cycle[128];
  int rightLead = 0;  // frames the right channel runs ahead of the left (0: the same)
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::int64_t n = firstFrame + static_cast<std::int64_t>(f);
      mix[2 * f] += cycle[n % 128];
      mix[2 * f + 1] += cycle[(n + rightLead) % 128];
    }
  }
  bool silentFrom(std::int64_t) const override { return false; }
};

TEST(RateControl, ADeviceOffTheProgramsClockKeepsTheLatencyAndEveryFrame) {
  constexpr int buffer = 512;
  constexpr double minutes = 4;
  for (const double drift : {300e-6, -300e-6}) {
    SetClock clock;
    Mixer mixer;
    Tone tone;
    // One device hears a stereo source, the other the same on both sides.
    tone.rightLead = drift > 0 ? 32 : 0;
    mixer.addSource(&tone);
    TimelineRenderer renderer(mixer, clock, outputLatencyFrames(buffer));
    const std::int64_t origin = clock.ns;
    const auto pulls = static_cast<long>(minutes * 60 * outputSampleRate / buffer);
    std::vector<std::int16_t> out(2 * buffer);
    unsigned seed = 7;
    double expected = 0, lastRatio = 1, worstLatency = 0, worstStep = 0, worstSample = 0;
    for (long k = 0; k < pulls; ++k) {
      // The device asks for buffer k at its own pace; the callback runs up to 1 ms late and,
      // as the output's does, waits when it comes early.
      const double deviceNs = static_cast<double>(k) * buffer * 1e9 / (outputSampleRate * (1 + drift));
      seed = seed * 1103515245 + 12345;
      clock.ns = origin + static_cast<std::int64_t>(deviceNs) + (seed >> 8) % 1'000'000;
      clock.ns += std::min<std::int64_t>(renderer.nanosecondsUntilReady(buffer), nanosecondsAtFrame(outputLatencyMarginFrames));
      renderer.pull(out.data(), buffer);
      // Where the pull began (the first one at now - latency).
      const double before = renderer.exactPosition() - buffer * renderer.ratio();
      if (k > 0) {
        ASSERT_NEAR(before, expected, 1e-5) << drift << ": pull " << k << " went on from elsewhere";
      }
      expected = renderer.exactPosition();
      // The latency as the device hears it (its callbacks come half a millisecond late on the mean).
      const double target = (static_cast<double>(origin) + deviceNs + 0.5e6) * outputSampleRate / 1e9 - renderer.latencyFrames();
      worstLatency = std::max(worstLatency, std::abs(target - before));
      worstStep = std::max(worstStep, std::abs(renderer.ratio() - lastRatio));
      lastRatio = renderer.ratio();
      if (k % 61 == 0)
        for (int i = 0; i < buffer; ++i) {
          const double at = before + i * renderer.ratio();
          worstSample = std::max({worstSample, std::abs(out[2 * i] - toneAt(at)),
                                  std::abs(out[2 * i + 1] - toneAt(at + tone.rightLead))});
        }
    }
    EXPECT_LE(worstLatency, outputSampleRate / 1000.0) << drift << ": within 1 ms of the target";
    EXPECT_EQ(renderer.pullsAhead(), 0u) << drift << ": never ahead of program time";
    EXPECT_EQ(renderer.skips(), 0u) << drift;
    EXPECT_LE(worstSample, 4) << drift << ": every frame of the time line, interpolated";
    EXPECT_LE(worstStep, 1e-4) << drift << ": the ratio changes slowly";
    EXPECT_NEAR(renderer.ratio(), 1 / (1 + drift), 2e-5) << drift << ": the device's clock learnt";
    mixer.removeSource(&tone);
  }
}

}  // namespace
}  // namespace tolvane
