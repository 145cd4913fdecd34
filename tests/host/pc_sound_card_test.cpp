// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/simulated_pc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/virtual_host.h"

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

TEST(PcSoundCard, ABlockPullsItsBytesAtTheTimeConstantsRateThenInterrupts) {
  Machine m;
  m.dsp({0xD1, 0x40, 165});  // 1000000 / 91 bytes a second
  const DmaBlock block = m.play(std::vector<std::uint8_t>(1100, 0x80));
  int steps = 0;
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
    EXPECT_NEAR(left, c.left, 2) << c.name;
    EXPECT_NEAR(right, c.right, 2) << c.name;
  }
}

}  // namespace
}  // namespace tolvane
