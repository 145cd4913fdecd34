// SPDX-License-Identifier: GPL-2.0-or-later
// The sound time line on a host whose output renders in large stretches a latency behind
// program time, as a real device does: nothing the program hears or waits for may depend
// on when the output happens to mix.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "host/pc/simulated_pc.h"
#include "host/virtual_host.h"
#include "sound/speaker.h"
#include "support/temp_dir.h"
#include "support/wave_file.h"
#include "wave/play_wave.h"
#include "wave/wave_context.h"

namespace tolvane {
namespace {

constexpr int outputSteps[] = {512, 1024};

struct BigStepMachine {
  explicit BigStepMachine(int step) {
    vm.clock.setOutput(step, outputLatencyFrames(step));
    vm.clock.capture = true;
  }
  // The captured left channel once everything so far has been rendered.
  std::vector<std::int16_t> heard(int channel = 0) {
    vm.clock.advance(0.1);
    std::vector<std::int16_t> samples;
    for (std::size_t i = static_cast<std::size_t>(channel); i < vm.clock.captured.size(); i += 2)
      samples.push_back(vm.clock.captured[i]);
    return samples;
  }
  VirtualMachine vm;
};

struct SoundRun {
  std::size_t begin, end;
};

// Frames past half the speaker's level sound (a band-limited edge crosses there).
bool sounds(std::int16_t sample, int level = speakerAmplitude) { return std::abs(sample) > level / 2; }

// Stretches of sound parted by at least `gap` silent frames.
std::vector<SoundRun> runsOf(const std::vector<std::int16_t>& samples, std::size_t gap, int level = speakerAmplitude) {
  std::vector<SoundRun> runs;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!sounds(samples[i], level)) continue;
    if (!runs.empty() && i - runs.back().end < gap)
      runs.back().end = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  return runs;
}

std::size_t longestSilence(const std::vector<std::int16_t>& samples, SoundRun run) {
  std::size_t longest = 0, zeros = 0;
  for (std::size_t i = run.begin; i < run.end; ++i) {
    zeros = sounds(samples[i]) ? 0 : zeros + 1;
    longest = std::max(longest, zeros);
  }
  return longest;
}

// Mean pitch from the rising zero crossings in [from, to), found to a fraction of a frame.
double pitchOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  std::vector<double> rises;
  for (std::size_t f = from + 1; f < to; ++f)
    if (samples[f - 1] < 0 && samples[f] >= 0)
      rises.push_back(static_cast<double>(f - 1) + static_cast<double>(-samples[f - 1]) / (samples[f] - samples[f - 1]));
  if (rises.size() < 2) return 0;
  return outputSampleRate * static_cast<double>(rises.size() - 1) / (rises.back() - rises.front());
}

constexpr double periodFrames = double{speakerPeriodPitTicks} * outputSampleRate / pitClockHz;

TEST(SoundTimeline, BackToBackTonesFollowWithoutASilentFrame) {
  for (int step : outputSteps) {
    BigStepMachine m(step);
    playTone(m.vm.rt, 2000, 3.0f);  // chaser 3, twice in two frames
    m.vm.clock.advance(0.03);
    playTone(m.vm.rt, 2000, 3.0f);
    waitSpeakerIdle(m.vm.rt);
    const std::vector<std::int16_t> left = m.heard();
    const std::vector<SoundRun> runs = runsOf(left, 2);
    ASSERT_EQ(runs.size(), 1u) << step;
    EXPECT_NEAR(static_cast<double>(runs[0].end - runs[0].begin), 198 * periodFrames, 1.0) << step;
    // One frame may meet an edge halfway and come out 0; two in a row would be a gap.
    EXPECT_LE(longestSilence(left, runs[0]), 1u) << step;
  }
}

TEST(SoundTimeline, ATuneThenAToneLeaveExactlyOnePeriodOfSilence) {
  for (int step : outputSteps) {
    BigStepMachine m(step);
    playMusic(m.vm.rt, "l64dc");
    // Returned as the D reached its last period (period 14), whatever the output's stretches.
    EXPECT_EQ(m.vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(14)) << step;
    playTone(m.vm.rt, 2000, 3.0f);
    waitSpeakerIdle(m.vm.rt);
    const std::vector<std::int16_t> left = m.heard();
    const std::vector<SoundRun> runs = runsOf(left, 3);
    ASSERT_EQ(runs.size(), 3u) << step;  // D, C, the tone
    // Each note's pause is one period; the tone follows the C's pause at once.
    // (Less the two frames that hold a share of the tones on either side.)
    EXPECT_NEAR(static_cast<double>(runs[1].begin - runs[0].end), periodFrames, 1.5) << step;
    EXPECT_NEAR(static_cast<double>(runs[2].begin - runs[1].end), periodFrames, 1.5) << step;
    EXPECT_NEAR(static_cast<double>(runs[2].end - runs[2].begin), 99 * periodFrames, 1.0) << step;
    EXPECT_NEAR(pitchOf(left, runs[2].begin, runs[2].end), 1193180.0 / 596, 1.0) << step;
  }
}

TEST(SoundTimeline, TheDashKeepsTheSquareWavesPhaseFromToneToTone) {
  BigStepMachine m(512);
  for (int step = 1; step <= 20; ++step) playTone(m.vm.rt, step + 37, 0.2f);
  waitSpeakerIdle(m.vm.rt);
  const std::vector<std::int16_t> left = m.heard();
  const std::vector<SoundRun> runs = runsOf(left, 3);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(static_cast<double>(runs[0].end - runs[0].begin), 120 * periodFrames, 2.0);  // 20 x 6 periods
  const double sum = std::accumulate(left.begin() + static_cast<long>(runs[0].begin),
                                     left.begin() + static_cast<long>(runs[0].end), 0.0);
  const double mean = sum / static_cast<double>(runs[0].end - runs[0].begin);
  EXPECT_LT(std::abs(mean), 0.1 * speakerAmplitude) << "a buzz about 0, not a pulse held high";
}

struct CardMachine : BigStepMachine {
  explicit CardMachine(int step) : BigStepMachine(step) { vm.mixer.addSource(&pc.audio()); }
  ~CardMachine() { vm.mixer.removeSource(&pc.audio()); }
  void play(const std::string& wave) {
    dir.write("doe.wav", wave);
    std::string name;
    playWave(ctx, name);
  }
  testing::TempDir dir;
  SimulatedPc pc{vm.clock};
  WaveContext ctx{vm.rt, pc, pc, [](const char*) { return std::optional<std::string>("A220 D1"); }};
};

// Three blocks of 7053, 7053 and 7052 bytes: the first ends in the middle of a frame, so the
// second begins with a right byte, which must stay on the right.
TEST(SoundTimeline, AStereoWaveKeepsLeftAndRightInEveryBlock) {
  for (int step : outputSteps) {
    CardMachine m(step);
    constexpr int rate = 11025;
    m.play(testing::makeWave({.channels = 2, .sampleRate = rate, .byteRate = 2 * rate,
                              .samples = testing::sine(440, rate, 10579, 2, 660)}));
    const std::vector<std::int16_t> left = m.heard(0);
    const std::vector<std::int16_t> right = m.heard(1);
    const std::vector<SoundRun> runs = runsOf(left, 48);
    ASSERT_EQ(runs.size(), 1u) << step << ": no pause between the blocks";
    const double scale = 1e6 / 90 / rate;  // time constant 211: 90 us a frame
    const double blockFrames = 7053 * 45e-6 * outputSampleRate;
    const auto margin = static_cast<std::size_t>(0.02 * outputSampleRate);
    for (int block = 0; block < 3; ++block) {
      const auto from = runs[0].begin + static_cast<std::size_t>(block * blockFrames) + margin;
      const auto to = runs[0].begin + static_cast<std::size_t>((block + 1) * blockFrames) - 2 * margin;
      EXPECT_NEAR(pitchOf(left, from, to), 440 * scale, 2) << step << ", block " << block + 1;
      EXPECT_NEAR(pitchOf(right, from, to), 660 * scale, 3) << step << ", block " << block + 1;
    }
  }
}

// A block lasts exactly its bytes at the card's rate; after its last sample the converter
// holds the level until the card falls silent (at most its hold), and is back at 0 within
// the half millisecond of its release.
TEST(SoundTimeline, ABlockPlaysForItsBytesAndHoldsNoLevelAfterwards) {
  for (int step : outputSteps) {
    CardMachine m(step);
    m.play(testing::makeWave({.sampleRate = 8000, .byteRate = 8000, .samples = std::string(7000, '\xC0')}));
    const std::vector<std::int16_t> left = m.heard();
    const int level = static_cast<int>(64 * 256 * SampleSchedule::gain);
    const std::vector<SoundRun> runs = runsOf(left, 2, level);
    ASSERT_EQ(runs.size(), 1u) << step;
    const double bytesFrames = 7000 * 125e-6 * outputSampleRate;  // time constant 131
    const double heard = static_cast<double>(runs[0].end - runs[0].begin);
    EXPECT_GE(heard, bytesFrames) << step;
    const double tail = SampleSchedule::Units::toSeconds(SampleSchedule::holdUnits + SampleSchedule::releaseUnits);
    EXPECT_LE(heard, bytesFrames + tail * outputSampleRate + 2) << step;
    const auto after = runs[0].end + static_cast<std::size_t>(0.003 * outputSampleRate);
    ASSERT_LT(after, left.size());
    for (std::size_t i = after; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << step << ", frame " << i;
  }
}

}  // namespace
}  // namespace tolvane
