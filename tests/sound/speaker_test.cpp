// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "console/fatal_error.h"
#include "console/keyboard.h"
#include "host/virtual_host.h"
#include "sound/band_limit.h"
#include "support/tone_analysis.h"

namespace tolvane {
namespace {

constexpr auto tone = SpeakerEntryKind::tone;
constexpr auto pause = SpeakerEntryKind::pause;

struct SoundRun {
  std::size_t begin;
  std::size_t end;
  bool operator==(const SoundRun&) const = default;
};

std::vector<std::int16_t> leftChannel(const std::vector<std::int16_t>& stereo) {
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < stereo.size(); i += 2) {
    EXPECT_EQ(stereo[i], stereo[i + 1]) << "frame " << i / 2;
    left.push_back(stereo[i]);
  }
  return left;
}

// Stretches of sound: frames past half the speaker's level (where a band-limited edge
// crosses); a lone frame below it inside a tone (an edge met halfway) does not end one.
std::vector<SoundRun> soundRuns(const std::vector<std::int16_t>& left) {
  constexpr std::size_t gapFrames = 3;
  std::vector<SoundRun> runs;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) <= speakerAmplitude / 2) continue;
    if (!runs.empty() && i - runs.back().end < gapFrames)
      runs.back().end = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  return runs;
}

// Frequency from the rising edges inside a stretch of the wave.
double frequencyOf(const std::vector<std::int16_t>& left, SoundRun run) {
  std::vector<std::size_t> rises;
  for (std::size_t i = run.begin + 1; i < run.end; ++i)
    if (left[i - 1] < 0 && left[i] >= 0) rises.push_back(i);
  if (rises.size() < 2) return 0;
  return static_cast<double>(rises.size() - 1) * outputSampleRate / static_cast<double>(rises.back() - rises.front());
}

// The wait returned at the very nanosecond player period `k` ended: the rest slept exactly what the speaker
// predicted, neither a period more nor a poll's worth of steps.
void expectReturnedAtPeriodEnd(const VirtualMachine& vm, std::int64_t k) {
  EXPECT_EQ(vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(k)) << "period " << k;
}

TEST(PlayTone, QueuesOneEntryOfTheCountAndHalfAgainWithoutWaiting) {
  struct Case {
    int frequency;
    float ticks;
    std::vector<SpeakerEntry> queued;
  };
  const Case cases[] = {
      {2000, 3.0f, {{tone, 99, 596}}},
      {38, 0.2f, {{tone, 6, 31399}}},
      {57, 0.2f, {{tone, 6, 20932}}},
      {0, 1.0f, {{tone, 33, pauseDivisor}}},  // frequency 0: a silent entry
      {37, 1.0f, {{tone, 33, 32248}}},
      {32767, 1.0f, {{tone, 33, 36}}},
      {2000, 0.25f, {{tone, 9, 596}}},   // 5.5 rounds to 6
      {2000, 0.75f, {{tone, 24, 596}}},  // 16.5 rounds to 16
      {2000, 65535.4f, {{tone, 65535, 596}}},
      {2000, 0.01f, {}},  // count 0: nothing at all
      {2000, 0.02f, {}},
  };
  for (const Case& c : cases) {
    VirtualMachine vm;
    playTone(vm.rt, c.frequency, c.ticks);
    EXPECT_EQ(vm.rt.speaker.queuedEntries(), c.queued) << c.frequency << " Hz, " << c.ticks;
    EXPECT_EQ(vm.rt.speaker.isIdle(), c.queued.empty());
    EXPECT_EQ(vm.clock.frames(), 0u);
  }
}

TEST(SpeakerErrors, InvalidArgumentsAreIllegalFunctionCalls) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct ToneCase {
    int frequency;
    float ticks;
  };
  const ToneCase tones[] = {{2000, -1.0f}, {2000, -0.01f}, {2000, 65535.5f}, {2000, 70000.0f}, {2000, inf},
                            {2000, nan},   {-1, 1.0f},     {1, 1.0f},        {36, 1.0f},       {-32768, 1.0f},
                            {32768, 1.0f}};
  for (const ToneCase& c : tones) {
    VirtualMachine vm;
    try {
      playTone(vm.rt, c.frequency, c.ticks);
      ADD_FAILURE() << c.frequency << " Hz, " << c.ticks;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), err::illegalFunctionCall);
    }
    EXPECT_TRUE(vm.rt.speaker.queuedEntries().empty());
  }
  const char* strings[] = {"l0", "l65", "l", "lx", "c0", "c65", "x", "t120", "o4", "p4", "mb", "c#x", "n1", "1", "c;"};
  for (const char* text : strings) {
    VirtualMachine vm;
    try {
      playMusic(vm.rt, text);
      ADD_FAILURE() << text;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), err::illegalFunctionCall);
    }
  }
}

TEST(PlayTone, ZeroTicksSilencesEverythingAtOnce) {
  VirtualMachine vm;
  playTone(vm.rt, 2000, 3.0f);
  playTone(vm.rt, 1000, 3.0f);
  vm.clock.advance(0.010);
  ASSERT_TRUE(vm.rt.speaker.speakerOn());
  playTone(vm.rt, 500, 0.0f);
  EXPECT_TRUE(vm.rt.speaker.isIdle());
  EXPECT_FALSE(vm.rt.speaker.speakerOn());
  EXPECT_EQ(vm.rt.speaker.waitingTones(), 0);
  EXPECT_EQ(vm.rt.speaker.bytesInUse(), 0u);
  // What sounded before the stop is still rendered, a look-ahead behind.
  vm.clock.advance(static_cast<double>(outputLookaheadFrames) / outputSampleRate);
  vm.clock.capture = true;
  vm.clock.advance(0.010);
  EXPECT_TRUE(soundRuns(leftChannel(vm.clock.captured)).empty());
}

TEST(PlayMusic, ReturnsInTheLastPeriodOfTheDAndTheCPlaysOn) {
  VirtualMachine vm;
  vm.clock.capture = true;
  playMusic(vm.rt, "l64dc");
  expectReturnedAtPeriodEnd(vm, 14);  // the D (15 periods) has one period left: about 24 ms
  EXPECT_FALSE(vm.rt.speaker.isIdle());
  EXPECT_EQ(vm.rt.speaker.waitingTones(), 1);
  waitSpeakerIdle(vm.rt);
  expectReturnedAtPeriodEnd(vm, 32);
  vm.clock.advance(0.005);  // the output renders a look-ahead behind
  const auto left = leftChannel(vm.clock.captured);
  const auto runs = soundRuns(left);
  // D for 15 periods, an inaudible pause of 1, C for 15, a pause of 1; a frame sounds when
  // its middle lies inside a tone, unless an edge of the wave falls there.
  ASSERT_EQ(runs, (std::vector<SoundRun>{{0, 1236}, {1318, 2553}}));
  EXPECT_NEAR(frequencyOf(left, runs[0]), 1175.55, 2.0);
  EXPECT_NEAR(frequencyOf(left, runs[1]), 1047.57, 2.0);
}

// What the keyboard asks of the rests while time passes: whether they must see keys.
struct HeedProbe : AudioSource {
  explicit HeedProbe(const Keyboard& k) : keyboard(k) {}
  void render(std::int32_t*, std::int64_t, std::size_t) override { ++(keyboard.heeded() ? heeded : unheeded); }
  bool silentFrom(std::int64_t) const override { return false; }
  const Keyboard& keyboard;
  int heeded = 0, unheeded = 0;
};

// No key is looked at during a tune's queue wait, so its rests leave the keys to the
// terminal (they cost no wake-up there); a wait for keys still hears them.
TEST(PlayMusic, ItsQueueWaitLeavesTheKeysToTheTerminal) {
  VirtualMachine vm;
  HeedProbe probe(vm.rt.keyboard);
  vm.mixer.addSource(&probe);
  playMusic(vm.rt, "l64dc");
  EXPECT_GT(probe.unheeded, 0);
  EXPECT_EQ(probe.heeded, 0);
  vm.clock.advance(0.01);
  EXPECT_GT(probe.heeded, 0) << "still unheeded after the wait";
  probe.heeded = probe.unheeded = 0;
  {
    const Keyboard::Awaited keys(vm.rt.keyboard);
    playMusic(vm.rt, "l64dc");
  }
  EXPECT_EQ(probe.unheeded, 0);
  vm.mixer.removeSource(&probe);
}

// Rests that end early (a key or a signal wakes each one, here every millisecond) only make
// a wait look again: it still ends at its moment, within the rest that spans it.
TEST(PlayMusic, WaitsWhoseRestsEndEarlyStillEndAtTheirMoment) {
  VirtualMachine vm;
  vm.clock.setRest(VirtualClock::Rest::polling);
  playMusic(vm.rt, "l64dc");
  EXPECT_GE(vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(14));
  EXPECT_LT(vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(14) + VirtualClock::pollNanoseconds);
  waitSpeakerIdle(vm.rt);
  EXPECT_GE(vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(32));
  EXPECT_LT(vm.clock.programNanoseconds(), speakerPeriodEndNanoseconds(32) + VirtualClock::pollNanoseconds);
}

// A wait begun while the sounding note has exactly two periods left ends at the next
// period, that note's last: the prediction counts the note down before it takes the next.
TEST(PlayTone, AWaitBegunWithTwoPeriodsLeftEndsAtTheNotesLast) {
  for (const std::int64_t begin : {std::int64_t{8}, std::int64_t{5}}) {
    VirtualMachine vm;
    SpeakerQueue& queue = vm.rt.speaker;
    ASSERT_TRUE(queue.tryQueue({tone, 10, 596}));
    ASSERT_TRUE(queue.tryQueue({tone, 10, 596}));
    queue.startPlayer();
    vm.clock.advance(static_cast<double>(speakerPeriodEndNanoseconds(begin)) / 1e9);
    ASSERT_EQ(queue.remainingPeriods(), static_cast<unsigned>(10 - begin)) << begin;
    playTone(vm.rt, 2000, 3.0f);  // waits until the first note is in its last period
    expectReturnedAtPeriodEnd(vm, 9);
  }
}

TEST(PlayTone, AfterATuneWaitsUntilTheLastNoteIsInItsLastPeriod) {
  VirtualMachine vm;
  playMusic(vm.rt, "l64dc");
  vm.clock.advance(0.005);  // the game goes on; the C begins
  ASSERT_EQ(vm.rt.speaker.waitingTones(), 0);
  const auto before = vm.clock.frames();
  playTone(vm.rt, 2000, 0.01f);  // count 0: no wait even though the queue is busy
  EXPECT_EQ(vm.clock.frames(), before);
  playTone(vm.rt, 2000, 3.0f);
  expectReturnedAtPeriodEnd(vm, 30);  // period 30 of the tune: the C's last
  EXPECT_EQ(vm.rt.speaker.waitingTones(), 1);
}

TEST(PlayMusic, OctaveShiftsAndLengthLastBeyondTheCall) {
  VirtualMachine vm;
  playMusic(vm.rt, "l64cc<c>");
  expectReturnedAtPeriodEnd(vm, 30);  // the second C's last period: about 50 ms
  EXPECT_EQ(vm.rt.music.octave, 4);
  EXPECT_EQ(vm.rt.music.defaultLength, 64);
  // The third C was an octave lower.
  const auto queued = vm.rt.speaker.queuedEntries();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[1], (SpeakerEntry{tone, 15, 2281}));
  // A later string plays in the settings the first one left: a sixty-fourth in octave 4.
  waitSpeakerIdle(vm.rt);
  vm.clock.advance(static_cast<double>(outputLookaheadFrames) / outputSampleRate);  // rendered behind
  vm.clock.capture = true;
  playMusic(vm.rt, "c");
  waitSpeakerIdle(vm.rt);
  vm.clock.advance(0.005);  // the output renders a look-ahead behind
  const auto left = leftChannel(vm.clock.captured);
  const auto runs = soundRuns(left);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(static_cast<double>(runs[0].end - runs[0].begin), 1235, 2);  // 15 periods
  EXPECT_NEAR(frequencyOf(left, runs[0]), 1047.57, 2.0);
}

TEST(PlayMusic, AFullQueueBlocksTheCallerUntilThereIsRoom) {
  VirtualMachine vm;
  std::string tune = "l64";
  for (int i = 0; i < 25; ++i) tune += 'c';  // 50 entries: more than the ring holds
  playMusic(vm.rt, tune);
  // Returned at the second-to-last note's last period, every entry queued and none lost.
  expectReturnedAtPeriodEnd(vm, 382);
  EXPECT_EQ(vm.rt.speaker.queuedEntries().size(), 3u);
  waitSpeakerIdle(vm.rt);
  expectReturnedAtPeriodEnd(vm, 400);  // 25 notes of 16 periods
}

TEST(Beep, WaitsForTheTuneToEndThenRings) {
  VirtualMachine vm;
  playMusic(vm.rt, "l64dc");
  beep(vm.rt);
  EXPECT_EQ(vm.display.bells, 1);
  EXPECT_TRUE(vm.rt.speaker.isIdle());
  expectReturnedAtPeriodEnd(vm, 32);  // the player stopped after period 32
  const auto stopped = vm.clock.frames();
  beep(vm.rt);
  beep(vm.rt);
  EXPECT_EQ(vm.display.bells, 3);
  EXPECT_EQ(vm.clock.frames(), stopped);
}

TEST(SpeakerSound, ATwoKilohertzToneIsASquareWaveExactToTheSample) {
  VirtualMachine vm;
  vm.clock.capture = true;
  playTone(vm.rt, 2000, 3.0f);
  waitSpeakerIdle(vm.rt);
  vm.clock.advance(0.005);
  const auto left = leftChannel(vm.clock.captured);
  const auto runs = soundRuns(left);
  // 99 periods: 169.9 ms, 8156.4 frames; a frame sounds when its middle lies inside the tone.
  ASSERT_EQ(runs, (std::vector<SoundRun>{{0, 8156}}));
  EXPECT_NEAR(frequencyOf(left, runs[0]), 2001.98, 1.0);
  // Band-limited edges overshoot by at most the filter's ringing (9 % for a step).
  int full = 0;
  for (std::size_t i = 0; i < runs[0].end; ++i) {
    EXPECT_LE(std::abs(left[i]), speakerAmplitude * 1.2);
    if (std::abs(std::abs(left[i]) - speakerAmplitude) <= speakerAmplitude / 10) ++full;
  }
  EXPECT_GT(full, 8156 * 3 / 4);  // a square wave, not a soft one (a sine: 29 %)
}

// The band-limited rise of a unit step, x frames from it: the output filter's windowed sinc
// integrated, finely, in double precision.
double stepRise(double x) {
  const LowPassShape& shape = outputStepShape;
  static const std::vector<double> rise = [&] {
    auto bessel = [](double v) {
      double sum = 1, term = 1;
      for (int k = 1; k < 60; ++k) sum += term *= (v / (2 * k)) * (v / (2 * k));
      return sum;
    };
    auto impulse = [&](double u) {
      const double e = u / shape.halfTaps, a = 2 * shape.cutoff * u;
      if (std::abs(e) >= 1) return 0.0;
      return (a == 0 ? 1 : std::sin(M_PI * a) / (M_PI * a)) * bessel(shape.beta * std::sqrt(1 - e * e));
    };
    std::vector<double> r(2 * shape.halfTaps * 4096 + 1, 0.0);
    for (std::size_t i = 1; i < r.size(); ++i) {
      const double u = -shape.halfTaps + (static_cast<double>(i) - 0.5) / 4096;
      r[i] = r[i - 1] + impulse(u);
    }
    for (double& v : r) v /= r.back();
    return r;
  }();
  const double at = (x + shape.halfTaps) * 4096;
  if (at <= 0) return 0;
  if (at >= static_cast<double>(rise.size() - 1)) return 1;
  const auto i = static_cast<std::size_t>(at);
  return rise[i] + (rise[i + 1] - rise[i]) * (at - static_cast<double>(i));
}

// The 8253's square wave from first principles: a count of d ticks per cycle, high for the
// first ceil(d / 2) of them (an odd count is high one tick longer than low), begun high as
// the player loads the entry one unit after time 0. Each edge is a band-limited step, each
// output frame the sum of the steps' rises at its middle. Walked edge by edge, in ticks
// and frames.
std::vector<double> squareWave(std::uint16_t divisor, std::int64_t endUnit, std::size_t frames) {
  const std::int64_t tick = SpeakerUnits::perTick, frame = SpeakerUnits::perFrame;
  const std::int64_t highTicks = divisor / 2 + divisor % 2;
  std::vector<double> out(frames, 0.0);
  double level = 0;
  auto edge = [&](std::int64_t at, double to) {
    for (std::size_t f = 0; f < frames; ++f)
      out[f] += (to - level) * stepRise(static_cast<double>(static_cast<std::int64_t>(f) * frame + frame / 2 - at) / frame);
    level = to;
  };
  for (std::int64_t start = 1; start < endUnit; start += divisor * tick) {
    edge(start, 1.0);
    if (start + highTicks * tick < endUnit) edge(start + highTicks * tick, -1.0);
  }
  edge(endUnit, 0.0);
  for (double& v : out) v *= speakerAmplitude;
  return out;
}

TEST(SpeakerSound, TheSquareWaveIsExactForEvenAndOddDivisors) {
  constexpr std::uint16_t periods = 40;  // longer than one cycle of the lowest tone
  for (const std::uint16_t divisor : {60, 61, 596, 597, 2281, 9999, 65534, 65535}) {
    VirtualMachine vm;
    SpeakerQueue& queue = vm.rt.speaker;
    ASSERT_TRUE(queue.tryQueue({tone, periods, divisor}));
    queue.startPlayer();
    const std::int64_t end = speakerPeriodEndNanoseconds(periods);  // the player switches off
    const auto frames = static_cast<std::size_t>(frameAtNanoseconds(end)) + 24;  // and its ringing
    std::vector<std::int32_t> mix(2 * frames, 0);
    queue.render(mix.data(), 0, frames);
    const std::vector<double> expected = squareWave(divisor, 1 + periods * speakerPeriodUnits, frames);
    int wrong = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      ASSERT_EQ(mix[2 * f], mix[2 * f + 1]);
      // Within the rounding of the value (and the float sums of the steps).
      if (std::abs(mix[2 * f] - expected[f]) >= 1.0 && ++wrong <= 3)
        ADD_FAILURE() << "divisor " << divisor << " frame " << f << ": " << mix[2 * f] << " for " << expected[f];
    }
    EXPECT_EQ(wrong, 0) << "divisor " << divisor;
    // The switch-off's ringing is sound too: an output that skips silence must not skip it.
    std::size_t lastHeard = 0;
    for (std::size_t f = 0; f < frames; ++f)
      if (mix[2 * f] != 0) lastHeard = f;
    EXPECT_FALSE(queue.silentFrom(static_cast<std::int64_t>(lastHeard))) << "divisor " << divisor;
  }
}

TEST(SpeakerSound, EntryBoundariesFollowThePeriodClockWithoutDrift) {
  VirtualMachine vm;
  vm.clock.capture = true;
  playTone(vm.rt, 2000, 3.0f);
  playTone(vm.rt, 0, 3.0f);
  playTone(vm.rt, 2000, 3.0f);
  waitSpeakerIdle(vm.rt);
  vm.clock.advance(0.005);
  // Periods 0-99 and 198-297, at frames 8156.4, 16312.9 and 24469.3 (a frame sounds when
  // its middle lies inside a tone).
  EXPECT_EQ(soundRuns(leftChannel(vm.clock.captured)), (std::vector<SoundRun>{{0, 8156}, {16313, 24469}}));
}

// The square wave's edges are band-limited steps: nothing folds back from above half the
// output rate between its harmonics (a box filter per frame left -26 to -13 dBc there).
TEST(SpeakerSound, ATonesEnergyLiesInItsHarmonics) {
  for (int asked : {1048, 2002, 4004, 8008}) {
    VirtualMachine vm;
    vm.clock.capture = true;
    playTone(vm.rt, asked, 10.0f);
    vm.clock.advance(0.4);
    const std::vector<std::int16_t> left = leftChannel(vm.clock.captured);
    std::vector<double> samples(left.begin() + 2400, left.begin() + 2400 + 16384);
    const double hz = static_cast<double>(pitClockHz) / (pitClockHz / static_cast<unsigned>(asked));
    EXPECT_LT(testing::inharmonicDbc(testing::powerSpectrum(samples), hz, outputSampleRate), -60) << asked;
  }
}

TEST(SpeakerSound, TonesAboveHearingAreSilent) {
  struct Case {
    std::uint16_t divisor;
    bool audible;
  };
  for (const Case c : {Case{pauseDivisor, false}, Case{36, false}, Case{59, false}, Case{60, true}, Case{596, true}}) {
    VirtualMachine vm;
    SpeakerQueue& queue = vm.rt.speaker;
    ASSERT_TRUE(queue.tryQueue({tone, 5, c.divisor}));
    queue.startPlayer();
    std::vector<std::int32_t> mix(2 * 256, 0);
    queue.render(mix.data(), 0, 256);
    bool sound = false;
    for (auto v : mix) sound = sound || v != 0;
    EXPECT_EQ(sound, c.audible) << c.divisor;
  }
}

TEST(SpeakerQueueRing, HoldsThirtyEightEntriesAndWrapsAroundWhole) {
  VirtualMachine vm;
  SpeakerQueue& queue = vm.rt.speaker;
  std::vector<SpeakerEntry> expected;
  for (std::uint16_t i = 0; i < 38; ++i) {
    const SpeakerEntry entry{i % 3 == 0 ? pause : tone, static_cast<std::uint16_t>(1 + i), static_cast<std::uint16_t>(0x1234 + 257 * i)};
    ASSERT_TRUE(queue.tryQueue(entry)) << i;
    expected.push_back(entry);
  }
  EXPECT_EQ(queue.bytesInUse(), 190u);
  EXPECT_FALSE(queue.tryQueue({tone, 1, 100}));
  EXPECT_EQ(queue.waitingTones(), 25);
  EXPECT_EQ(queue.queuedEntries(), expected);

  // Play the first three entries (1 + 2 + 3 periods) and begin the fourth.
  queue.startPlayer();
  vm.clock.advance(0.011);
  ASSERT_GT(vm.clock.frames(), speakerPeriodEndFrame(6));
  ASSERT_LT(vm.clock.frames(), speakerPeriodEndFrame(7));
  EXPECT_EQ(queue.remainingPeriods(), 4u);
  EXPECT_EQ(queue.waitingTones(), 23);
  expected.erase(expected.begin(), expected.begin() + 4);
  for (std::uint16_t i = 0; i < 4; ++i) {
    const SpeakerEntry entry{tone, static_cast<std::uint16_t>(500 + i), static_cast<std::uint16_t>(0xABCD - i)};
    ASSERT_TRUE(queue.tryQueue(entry));
    expected.push_back(entry);
  }
  EXPECT_FALSE(queue.tryQueue({tone, 1, 100}));
  EXPECT_EQ(queue.queuedEntries(), expected);
}

TEST(SpeakerQueueRing, AQueueWaitThatLooksLateStillSeesTheMomentItWaitedFor) {
  VirtualMachine vm;
  SpeakerQueue& queue = vm.rt.speaker;
  // Nearly drained during the last period of the first tone and the pause, then not again
  // until the long tone ends.
  queue.tryQueue({tone, 5, 596});
  queue.tryQueue({pause, 1, pauseDivisor});
  queue.tryQueue({tone, 100, 596});
  queue.startPlayer();
  queue.beginQueueWait();
  EXPECT_FALSE(queue.queueWaitDone());
  vm.clock.advance(0.021);  // nobody looks for 21 ms
  EXPECT_EQ(queue.waitingTones(), 0);
  EXPECT_GT(queue.remainingPeriods(), 1u);
  EXPECT_TRUE(queue.queueWaitDone());
  queue.beginQueueWait();
  EXPECT_FALSE(queue.queueWaitDone());
}

}  // namespace
}  // namespace tolvane
