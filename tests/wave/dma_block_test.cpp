// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/dma_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/fatal_error.h"
#include "host/virtual_host.h"
#include "wave/wave_context.h"
#include "wave/wave_messages.h"
#include "wave/wave_test_support.h"

namespace tolvane {
namespace {

using testing::in;
using testing::out;

// A machine whose DSP is always ready and whose controller reports the terminal count of
// every channel from the `terminalAfter`-th status read on (never when negative).
struct Rig {
  VirtualMachine vm;
  testing::ScriptedBus machine;
  // Members are built in the order declared, so the scripted machine must stand before the
  // recorder that wraps it, and `bytes` before `block`.
  RecordingPortBus bus{machine};
  testing::NoMemory memory;
  WaveContext ctx{vm.rt, bus, memory};
  // The parentheses ask for 7053 bytes of 0x80; braces would list two elements instead.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(7053, 0x80);
  // 0x1234:0x0005 is the linear address 0x12340 + 5 = 0x12345, which the controller takes as page
  // 1 and offset 0x2345.
  DmaBlock block{0x1234, 0x0005, bytes};
  int statusReads = 0;
  int terminalAfter = 3;

  Rig() {
    ctx.settings.basePort = 0x220;
    ctx.settings.dmaChannel = 1;
    // The lambda keeps the address of this Rig, so a copied or moved Rig would still count in the
    // old one. Both controllers' status ports share the counter: with `terminalAfter` at 3, two
    // reads give 0 and the third sets all four terminal count bits. 0x7F has the high bit clear,
    // which tells the DSP writer to go ahead.
    machine.answer = [this](std::uint16_t port) -> std::uint8_t {
      if (port == 0x08 || port == 0xD0)
        return terminalAfter >= 0 && ++statusReads >= terminalAfter ? 0x0F : 0x00;
      return port == 0x22C ? 0x7F : 0xFF;
    };
  }

  std::vector<std::uint8_t> dspBytes() const {
    std::vector<std::uint8_t> sent;
    for (const PortAccess& a : bus.log())
      if (a.kind == PortAccess::Kind::out && a.port == 0x22C) sent.push_back(a.value);
    return sent;
  }
  // Both mixer ports are kept in log order, so each register number written to 0x224 stays next to
  // its value for 0x225.
  std::vector<PortAccess> mixerWrites() const {
    std::vector<PortAccess> writes;
    for (const PortAccess& a : bus.log())
      if (a.port == 0x224 || a.port == 0x225) writes.push_back(a);
    return writes;
  }
};

TEST(PlayDmaBlock, TheWorkedSequenceByteForByte) {
  Rig rig;
  playDmaBlock(rig.ctx, rig.block, 7053, 11025, 11025, 1, 1);
  // The channel is masked while it is programmed, and the write to 0x0C resets the byte pointer so
  // that each low byte lands before its high byte. Controller and DSP both take the length less
  // one: 7053 - 1 = 7052 = 0x1B8C, sent as 0x8C, 0x1B. The time constant is 256 - 1000000 / 11025
  // = 165.3, sent as 0xA5. A ready poll of 0x22C comes before each DSP byte, and the read of 0x22E
  // acknowledges the block.
  const std::vector<PortAccess> expected = {
      out(0x0A, 0x05), out(0x0C, 0x00), out(0x0B, 0x49), out(0x02, 0x45), out(0x02, 0x23),
      out(0x83, 0x01), out(0x03, 0x8C), out(0x03, 0x1B), out(0x0A, 0x01),
      in(0x22C, 0x7F), out(0x22C, 0x40), in(0x22C, 0x7F), out(0x22C, 0xA5),
      out(0x224, 0x00), out(0x225, 0x00), out(0x224, 0x22), out(0x225, 0xFF),
      in(0x22C, 0x7F), out(0x22C, 0x14), in(0x22C, 0x7F), out(0x22C, 0x8C),
      in(0x22C, 0x7F), out(0x22C, 0x1B),
      in(0x08, 0x00), in(0x08, 0x00), in(0x08, 0x0F), in(0x22E, 0xFF)};
  EXPECT_EQ(rig.bus.log(), expected) << testing::describe(rig.bus.log());
}

TEST(PlayDmaBlock, TimeConstantsTransfersAndTheStereoMixerBit) {
  struct Case {
    std::int32_t sampleRate;
    std::int16_t channels;
    // The low byte of 256 - 1000000 / (rate * channels), rounded: 1500 in stereo gives 256 - 333.3
    // = -77, which is 0xB3.
    std::uint8_t timeConstant;
    // The rows for 22000 and 22050 share a time constant but stand on either side of the switch to
    // high speed.
    bool highSpeed;
  } cases[] = {{8000, 1, 131, false},  {11025, 1, 165, false}, {16000, 1, 194, false},
               {22000, 1, 211, false}, {22050, 1, 211, true},  {11025, 2, 211, true},
               {44100, 1, 233, true},  {1500, 2, 0xB3, false},
               {3200, 1, 0xC8, false}};  // -56.5 goes to the even neighbour, -56
  for (const auto& c : cases) {
    Rig rig;
    const std::int32_t byteRate = c.sampleRate * c.channels;
    playDmaBlock(rig.ctx, rig.block, 1, c.sampleRate, byteRate, c.channels, 1);
    std::vector<std::uint8_t> dsp = {0x40, c.timeConstant, c.highSpeed ? std::uint8_t{0x48} : std::uint8_t{0x14}, 0, 0};
    // In high-speed mode 0x48 only sets the length, so a separate 0x91 has to start the transfer;
    // 0x14 takes the length and starts by itself.
    if (c.highSpeed) dsp.push_back(0x91);
    EXPECT_EQ(rig.dspBytes(), dsp) << c.sampleRate << "x" << c.channels;
    std::vector<PortAccess> mixer = {out(0x224, 0x00), out(0x225, 0x00), out(0x224, 0x22),
                                     out(0x225, 0xFF)};
    if (c.channels == 2) mixer.insert(mixer.end(), {out(0x224, 0x0E), out(0x225, 0x22)});
    EXPECT_EQ(rig.mixerWrites(), mixer) << c.sampleRate << "x" << c.channels;
    // Count 0 for a block of one byte.
    EXPECT_EQ(rig.bus.log()[6], out(0x03, 0x00));
    // Entries 0 to 5 of the log are the mask, pointer reset, mode, two address bytes and page, so
    // 6 and 7 are the count.
    EXPECT_EQ(rig.bus.log()[7], out(0x03, 0x00));
  }
}

TEST(PlayDmaBlock, LaterBlocksSkipTheTimeConstantAndTheMixer) {
  Rig rig;
  rig.ctx.settings.dmaChannel = 3;
  // The last argument is the block's number within the playing. Being 2, it leaves out command
  // 0x40 and the mixer writes, even with two channels.
  playDmaBlock(rig.ctx, rig.block, 300, 11025, 11025, 2, 2);
  EXPECT_EQ(rig.dspBytes(), (std::vector<std::uint8_t>{0x14, 0x2B, 0x01}));
  EXPECT_TRUE(rig.mixerWrites().empty());
  const std::vector<PortAccess> log = rig.bus.log();
  const std::vector<PortAccess> controller(log.begin(), log.begin() + 9);
  // Channel 3 moves the address to port 0x06, the count to 0x07 and the page to 0x82. Its number
  // is also added to the command bytes: mask 4 + 3 = 0x07, mode 0x48 + 3 = 0x4B. The count is 300
  // - 1 = 299 = 0x012B.
  const std::vector<PortAccess> expected = {
      out(0x0A, 0x07), out(0x0C, 0x00), out(0x0B, 0x4B), out(0x06, 0x45), out(0x06, 0x23),
      out(0x82, 0x01), out(0x07, 0x2B), out(0x07, 0x01), out(0x0A, 0x03)};
  EXPECT_EQ(controller, expected) << testing::describe(controller);
}

// A segment of 32768 and more is unsigned: 0x9000:0x1234 lies at 0x91234, page 9.
TEST(PlayDmaBlock, AHighSegmentGivesItsPage) {
  Rig rig;
  // Taken as a signed 16-bit number, 0x9000 would be -28672 and the page would come out wrong.
  rig.block = DmaBlock{0x9000, 0x1234, rig.bytes};
  playDmaBlock(rig.ctx, rig.block, 16, 11025, 11025, 1, 2);
  const std::vector<PortAccess> log = rig.bus.log();
  const std::vector<PortAccess> address(log.begin() + 3, log.begin() + 6);
  EXPECT_EQ(address, (std::vector<PortAccess>{out(0x02, 0x34), out(0x02, 0x12), out(0x83, 0x09)}))
      << testing::describe(address);
}

TEST(PlayDmaBlock, TimeConstantErrors) {
  // At a product of 30 the constant is 256 - 33333 = -33077, and at -30 it is 256 + 33333 = 33589;
  // neither fits 16 bits.
  struct Case {
    std::int32_t sampleRate;
    std::int16_t channels;
    int error;
  } cases[] = {{0, 1, err::divisionByZero},
               {11025, 0, err::divisionByZero},
               {static_cast<std::int32_t>(0x80000000u), 2, err::divisionByZero},  // wraps to 0
               {30, 1, err::overflow},
               {-30, 1, err::overflow},
               {15, 2, err::overflow}};
  for (const auto& c : cases) {
    Rig rig;
    try {
      playDmaBlock(rig.ctx, rig.block, 10, c.sampleRate, 0, c.channels, 1);
      ADD_FAILURE() << c.sampleRate << "x" << c.channels;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), c.error) << c.sampleRate << "x" << c.channels;
    }
  }
  // 31 and -31 are the nearest rates that still fit: 256 - 32258 = -32002 and 256 + 32258 = 32514.
  EXPECT_EQ(timeConstantFor(31, 1), -32002);
  EXPECT_EQ(timeConstantFor(-31, 1), 32514);
  EXPECT_EQ(timeConstantFor(3000, 1), -77);
}

TEST(PlayDmaBlock, AWaitForATerminalCountThatNeverComesIsBounded) {
  struct Case {
    std::int16_t length;
    std::int32_t sampleRate;
    // The limit is four times the block's playing time, at 256 - 165 = 91 microseconds a byte, but
    // no less than two seconds. 7053 bytes give about 2.57 s, while 100 bytes would give 0.036 s
    // and so fall back to 2.
    double bound;
  } cases[] = {{7053, 11025, 4 * 7053 * 91e-6}, {100, 11025, 2.0}};
  for (const auto& c : cases) {
    Rig rig;
    // A negative count keeps the status at 0 for good, so only the time limit can end the wait.
    rig.terminalAfter = -1;
    EXPECT_THROW(playDmaBlock(rig.ctx, rig.block, c.length, c.sampleRate, c.sampleRate, 1, 1),
                 EndProgram);
    EXPECT_EQ(testing::rowText(rig.vm.rt.console.screen(), 1), wave_text::dmaTimedOut);
    EXPECT_GT(rig.vm.clock.elapsedSeconds(), c.bound);
    EXPECT_LT(rig.vm.clock.elapsedSeconds(), c.bound + 0.05);
  }
}

}  // namespace
}  // namespace tolvane
