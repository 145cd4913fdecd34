// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/simulated_pc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/virtual_host.h"
#include "sound/speaker.h"
#include "support/tone_analysis.h"
#include "support/wave_file.h"

#define DOE_WAV_NO_MAIN
#include "../../data/make_doe_wav.cpp"

namespace tolvane {
namespace {

struct Machine {
  VirtualMachine vm;
  SimulatedPc pc{vm.clock};
  Machine() { vm.mixer.addSource(&pc.audio()); }
  ~Machine() { vm.mixer.removeSource(&pc.audio()); }

  void dsp(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) pc.outPort(0x22C, b);
  }
  void mixer(std::uint8_t index, std::uint8_t value) {
    pc.outPort(0x224, index);
    pc.outPort(0x225, value);
  }
  void waitForTerminalCount() {
    int steps = 0;
    while (!(pc.inPort(0x08) & 0x02) && ++steps < 100000) vm.clock.idle();
  }
  std::vector<std::int16_t> left() const {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < vm.clock.captured.size(); i += 2) samples.push_back(vm.clock.captured[i]);
    return samples;
  }
  // Puts `samples` into memory, programs channel 1 for them and starts a normal transfer.
  DmaBlock play(const std::vector<std::uint8_t>& samples) {
    const DmaBlock block = *pc.allocate(samples.size());
    std::copy(samples.begin(), samples.end(), block.bytes.begin());
    const std::uint32_t address = block.physicalAddress();
    const auto count = static_cast<std::uint16_t>(samples.size() - 1);
    for (auto [port, value] : std::initializer_list<std::pair<std::uint16_t, int>>{
             {0x0A, 5}, {0x0C, 0}, {0x0B, 0x49}, {0x02, address & 0xFF},
             {0x02, address >> 8 & 0xFF}, {0x83, address >> 16}, {0x03, count & 0xFF},
             {0x03, count >> 8}, {0x0A, 1}})
      pc.outPort(port, static_cast<std::uint8_t>(value));
    dsp({0x14, static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8)});
    pc.inPort(0x08);  // as the program does: the card's requests begin after this access
    return block;
  }
  // Mean of the left and right levels over the captured frames [from, to).
  std::pair<double, double> level(std::size_t from, std::size_t to) const {
    double left = 0, right = 0;
    for (std::size_t f = from; f < to; ++f) {
      left += vm.clock.captured[2 * f];
      right += vm.clock.captured[2 * f + 1];
    }
    return {left / static_cast<double>(to - from), right / static_cast<double>(to - from)};
  }
};

TEST(PcSoundCard, PortsWithoutADeviceReadFF) {
  VirtualMachine vm;
  SimulatedPc pc{vm.clock};
  for (std::uint16_t port : {0x240, 0x246, 0x24A, 0x24C, 0x24E, 0x210, 0x3F8, 0xC1, 0x22F})
    EXPECT_EQ(pc.inPort(port), 0xFF) << std::hex << port;
}

TEST(PcSoundCard, TheDspAnswersItsResetAfterAFewMicroseconds) {
  VirtualMachine vm;
  SimulatedPc pc{vm.clock};
  pc.outPort(0x226, 1);
  EXPECT_EQ(pc.inPort(0x22E), 0x7F) << "held in reset: nothing to read";
  pc.outPort(0x226, 0);
  EXPECT_EQ(pc.inPort(0x22E), 0x7F) << "one bus cycle after the release";
  int reads = 1;
  while (!(pc.inPort(0x22E) & 0x80)) ASSERT_LT(++reads, 10);
  EXPECT_EQ(pc.inPort(0x22A), 0xAA);
  EXPECT_EQ(pc.inPort(0x22E), 0x7F) << "the byte was taken";
  EXPECT_EQ(pc.inPort(0x22C) & 0x80, 0) << "ready for commands";
}

// What the card says of its next change (the wave player rests that long) is exact: the
// change is there at that nanosecond and not at the one before. Each case reads its port
// once, on a machine of its own (a read takes a bus cycle of its own).
TEST(PcSoundCard, ItsNextChangeIsPredictedToTheNanosecond) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> begin;
    std::uint16_t port;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {"the reset's answer",
       [](Machine& m) {
         m.pc.outPort(0x226, 1);
         m.vm.clock.advance(0.001);
         m.pc.outPort(0x226, 0);
       },
       0x22E, 0x80},
      {"a block's terminal count",
       [](Machine& m) {
         m.dsp({0xD1, 0x40, 165});
         m.play(std::vector<std::uint8_t>(1100, 0x80));
         m.vm.clock.advance(0.001);  // program time well past the accesses' bus cycles
       },
       0x08, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto changedAfter = [&](std::int64_t offset) {
      Machine m;
      c.begin(m);
      const double seconds = m.pc.secondsUntilChange();
      EXPECT_GT(seconds, 0);
      const auto ns = static_cast<std::int64_t>(std::ceil(seconds * 1e9 - 1e-3));
      m.vm.clock.advance(static_cast<double>(ns + offset) / 1e9);
      return (m.pc.inPort(c.port) & c.bit) != 0;
    };
    EXPECT_FALSE(changedAfter(-1)) << "a nanosecond early";
    EXPECT_TRUE(changedAfter(0)) << "at the moment predicted";
  }
}

TEST(PcSoundCard, ABlockPullsItsBytesAtTheTimeConstantsRateThenInterrupts) {
  Machine m;
  // Time constant 165 means 256 - 165 = 91 microseconds a byte.
  m.dsp({0xD1, 0x40, 165});  // 1000000 / 91 bytes a second
  const DmaBlock block = m.play(std::vector<std::uint8_t>(1100, 0x80));
  int steps = 0;
  // Bit 1 is channel 1's terminal count. Reading the port clears it, so the loop has to end on the
  // first read that shows it.
  while (!(m.pc.inPort(0x08) & 0x02)) {
    m.vm.clock.idle();
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_NEAR(steps, 1100 * 0.091, 1.5);  // milliseconds
  EXPECT_TRUE(m.pc.cardInterruptPending());
  EXPECT_EQ(m.pc.inPort(0x20), 0x20) << "IRQ 5 requested at the interrupt controller";
  m.pc.inPort(0x22E);
  EXPECT_FALSE(m.pc.cardInterruptPending()) << "the status read acknowledges it";
  EXPECT_EQ(m.pc.inPort(0x20), 0x00);
  m.pc.outPort(0x20, 0x20);
  EXPECT_EQ(m.pc.endOfInterruptCount(), 1);
  m.pc.release(block);
  EXPECT_EQ(m.pc.blocksInUse(), 0u);
}

TEST(PcSoundCard, SpeakerVolumeAndTheStereoBitActOnTheOutput) {
  struct Case {
    const char* name;
    bool speaker;
    std::uint8_t volume;
    bool stereo;
    double left, right;  // expected mean levels
  } cases[] = {
      {"mono at full volume", true, 0xFF, false, 16384, 16384},
      {"speaker off", false, 0xFF, false, 0, 0},
      {"left only", true, 0xF0, false, 16384, 0},
      {"mixer default", true, 0x99, false, 16384 * 9 / 15.0, 16384 * 9 / 15.0},
      {"stereo interleaved", true, 0xFF, true, 16384, -16384},
  };
  for (const auto& c : cases) {
    Machine m;
    m.vm.clock.capture = true;
    m.dsp({c.speaker ? std::uint8_t{0xD1} : std::uint8_t{0xD3}, 0x40, 156});  // 10000 bytes/s
    m.mixer(0x00, 0x00);
    if (c.volume != 0x99) m.mixer(0x22, c.volume);
    if (c.stereo) m.mixer(0x0E, 0x22);
    std::vector<std::uint8_t> samples(2000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = c.stereo && i % 2 ? 0x40 : 0xC0;  // +64 and -64 steps
    m.play(samples);
    m.vm.clock.advance(0.1);
    const auto [left, right] = m.level(1000, 4000);  // well inside the block
    EXPECT_NEAR(left, c.left * SampleSchedule::gain, 2) << c.name;
    EXPECT_NEAR(right, c.right * SampleSchedule::gain, 2) << c.name;
  }
}

std::vector<std::uint8_t> bytesOf(const std::string& samples) { return {samples.begin(), samples.end()}; }

// The program sees a block's end late, as a poll's time-out overshoots its deadline (by a
// thousandth of the wait: 0.9 ms for this block at 8000 Hz), and starts the next one then:
// the converter holds the last level and the next block goes on from it on the same sample
// grid, so a constant level runs through the join.
TEST(PcSoundCard, ABlockStartedLateGoesOnFromTheLastOnesLevel) {
  for (int constant : {131, 233}) {  // 8000 and 43478 bytes a second
    Machine m;
    m.vm.clock.capture = true;
    m.dsp({0xD1, 0x40, static_cast<std::uint8_t>(constant)});
    m.mixer(0x22, 0xFF);
    const std::vector<std::uint8_t> samples(7000, 0xC0);
    for (int block = 0; block < 2; ++block) {
      m.play(samples);
      m.waitForTerminalCount();
      m.vm.clock.idle();  // the overshoot
    }
    m.vm.clock.advance(0.05);
    const std::vector<std::int16_t> left = m.left();
    const double level = 64 * 256 * SampleSchedule::gain;
    const double blockFrames = 7000.0 * (256 - constant) * outputSampleRate / 1e6;
    const auto from = static_cast<std::size_t>(blockFrames / 2), to = static_cast<std::size_t>(1.5 * blockFrames);
    ASSERT_LT(to, left.size());
    for (std::size_t i = from; i < to; ++i) ASSERT_NEAR(left[i], level, level / 100) << constant << ", frame " << i;
  }
}

// What an output hears must not depend on how it cuts the time line into stretches: the
// card is brought past each stretch's end as far as its filter reaches.
TEST(PcSoundCard, AStretchedOutputEqualsTheWholeOne) {
  std::vector<std::int16_t> heard[2];
  constexpr int whole = 24000;
  for (int k = 0; k < 2; ++k) {
    Machine m;
    if (k == 0) m.vm.clock.setOutput(512, outputLatencyFrames(512));
    else m.vm.clock.setOutput(whole, 0);
    m.vm.clock.capture = true;
    m.dsp({0xD1, 0x40, 131});
    m.mixer(0x22, 0xFF);
    m.play(bytesOf(testing::sine(3000, 8000, 2400, 1)));
    m.vm.clock.advance(0.6);
    heard[k] = m.left();
    ASSERT_GE(heard[k].size(), std::size_t{whole});
  }
  int worst = 0;
  for (std::size_t i = 0; i < whole; ++i) worst = std::max(worst, std::abs(heard[0][i] - heard[1][i]));
  EXPECT_LE(worst, 2);
}

// The card's samples are rebuilt by a windowed sinc: a 3 kHz sine at 8000 Hz keeps its level,
// and its images (the rate's multiples, plus and minus 3 kHz) stay below -50 dBc. Linear
// interpolation left the image at 5 kHz at -9 dBc and the sine 4 dB down.
TEST(PcSoundCard, TheCardsSineKeepsItsLevelWithoutImages) {
  Machine m;
  m.vm.clock.capture = true;
  m.dsp({0xD1, 0x40, 131});
  m.mixer(0x22, 0xFF);
  m.play(bytesOf(testing::sine(3000, 8000, 4000, 1)));
  m.vm.clock.advance(0.45);
  const std::vector<std::int16_t> left = m.left();
  ASSERT_GE(left.size(), 4800u + 16384u);
  const std::vector<double> samples(left.begin() + 4800, left.begin() + 4800 + 16384);
  const std::vector<double> power = testing::powerSpectrum(samples);
  std::vector<double> reference(samples.size());
  for (std::size_t i = 0; i < reference.size(); ++i)
    reference[i] = 100 * 256 * SampleSchedule::gain * std::sin(2 * M_PI * 3000 * static_cast<double>(i) / outputSampleRate);
  const double tone = testing::powerAt(power, 3000, outputSampleRate);
  EXPECT_NEAR(testing::decibels(tone / testing::powerAt(testing::powerSpectrum(reference), 3000, outputSampleRate)), 0, 0.5);
  for (double image : {5000, 11000, 13000, 19000, 21000})
    EXPECT_LT(testing::decibels(testing::powerAt(power, image, outputSampleRate) / tone), -50) << image;
}

// The card's full scale and the speaker's square wave sound together (chaser 3 caught during
// the wave): the card's gain leaves room for both and the filters' ringing.
TEST(PcSoundCard, AFullScaleWaveOverAToneNeverClips) {
  std::string square;  // a 1 kHz square wave, the hardest case for the filter's ringing
  for (int i = 0; i < 8000; ++i) square.push_back(static_cast<char>(i / 4 % 2 ? 0x00 : 0xFF));
  // The game's bell brought to full scale.
  const std::vector<std::uint8_t> file = doe_wav::makeDoeWav();
  int widest = 0;
  for (std::size_t i = 44; i < file.size(); ++i) widest = std::max(widest, std::abs(file[i] - 128));
  std::string bell;
  for (std::size_t i = 44; i < file.size(); ++i)
    bell.push_back(static_cast<char>(std::clamp(static_cast<int>(std::lround(128 + (file[i] - 128) * 128.0 / widest)), 0, 255)));
  for (const std::string& wave : {square, bell}) {
    Machine m;
    m.vm.clock.capture = true;
    playTone(m.vm.rt, 1000, 30.0f);
    m.dsp({0xD1, 0x40, 131});
    m.mixer(0x22, 0xFF);
    m.play(bytesOf(wave));
    m.vm.clock.advance(1.1);
    int clipped = 0, peak = 0;
    for (std::int16_t v : m.vm.clock.captured) {
      clipped += v == 32767 || v == -32768;
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_EQ(clipped, 0) << "peak " << peak;
    EXPECT_GT(peak, 25000) << "both sounded";
  }
}

}  // namespace
}  // namespace tolvane
