// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/dsp.h"

#include <gtest/gtest.h>

#include "console/fatal_error.h"
#include "host/virtual_host.h"
#include "wave/wave_context.h"
#include "wave/wave_messages.h"
#include "wave/wave_test_support.h"

namespace tolvane {
namespace {

using testing::in;
using testing::out;

TEST(WaitSeconds, EndsOnTheFirstPassForNothingToWaitAndAtMidnight) {
  struct Case {
    double start;
    float seconds;
    double lowest, highest;  // simulated seconds the wait may take
  } cases[] = {
      {43200.0, 0.0f, 0.0, 0.0},
      {43200.0, -1.0f, 0.0, 0.0},
      {43200.0, 0.1f, 0.1f, 0.1f},  // exactly what was asked, in single precision
      {86399.95, 1.0f, 0.05, 0.06},  // the time of day returns to 0 first
  };
  for (const auto& c : cases) {
    VirtualMachine vm(c.start);
    waitSeconds(vm.rt, c.seconds);
    // The margin absorbs rounding in double but still tells 0.1f from 0.1: the float is about
    // 1.5e-9 larger, so a wait of exactly 0.1 would fail here.
    EXPECT_GE(vm.clock.elapsedSeconds(), c.lowest - 1e-9) << c.start << " " << c.seconds;
    EXPECT_LE(vm.clock.elapsedSeconds(), c.highest + 1e-9) << c.start << " " << c.seconds;
  }
}

// A card at 0x220 whose status port shows a byte from `answerAfter` seconds after the
// reset is released (never when negative), offering `data`.
struct ResetCase {
  const char* name;
  double answerAfter;
  std::uint8_t data;
  // -1 for a card that offered 0xAA in time, 0 for another byte or a time-out.
  std::int16_t result;
  // Noon, far enough from midnight that the clock's return to 0 plays no part unless a row asks
  // for it.
  double startTime = 43200.0;
};

TEST(ResetDsp, AnswersTimeOutsAndTheExactSequence) {
  const ResetCase cases[] = {
      {"answers at once", 0.0, 0xAA, -1},
      {"offers another byte", 0.0, 0x55, 0},
      {"answers in half a second", 0.5, 0xAA, -1},
      {"answers after more than a second", 1.5, 0xAA, 0},
      {"never answers", -1.0, 0xAA, 0},
      {"never answers across midnight", -1.0, 0xAA, 0, 86399.5},
  };
  for (const ResetCase& c : cases) {
    VirtualMachine vm(c.startTime);
    testing::ScriptedBus card;
    RecordingPortBus bus(card);
    testing::NoMemory memory;
    WaveContext ctx(vm.rt, bus, memory);
    ctx.settings.basePort = 0x220;
    double releasedAt = -1;
    card.answer = [&](std::uint16_t port) -> std::uint8_t {
      // The first read follows both reset writes, so the card's delay counts from the release and
      // not from the start of the hold.
      if (releasedAt < 0) releasedAt = vm.clock.elapsedSeconds();
      if (port == 0x22A) return c.data;
      const bool ready = c.answerAfter >= 0 && vm.clock.elapsedSeconds() - releasedAt >= c.answerAfter;
      // The high bit of the status tells whether a byte waits: set in 0xFF, clear in 0x7F.
      return ready ? 0xFF : 0x7F;
    };

    EXPECT_EQ(resetDsp(ctx), c.result) << c.name;
    const std::vector<PortAccess> log = bus.log();
    ASSERT_GE(log.size(), 3u) << c.name;
    EXPECT_EQ(log[0], out(0x226, 1)) << c.name;
    EXPECT_EQ(log[1], out(0x226, 0)) << c.name;
    // The reset gives up after one second, so the row answering at 1.5 s counts as silent although
    // its byte would be right.
    const bool timedOut = c.answerAfter < 0 || c.answerAfter > 1.0;
    if (timedOut) {
      // Polled the status port only, for a little more than one second after the hold.
      for (std::size_t i = 2; i < log.size(); ++i) EXPECT_EQ(log[i].port, 0x22E) << c.name;
      // The 0.1 s hold plus the one second of polling. The row that starts at 86399.5 must meet
      // the same limits, so midnight may neither cut the polling short nor stretch it.
      EXPECT_GT(vm.clock.elapsedSeconds(), 1.1) << c.name;
      EXPECT_LT(vm.clock.elapsedSeconds(), 1.2) << c.name;
    } else {
      EXPECT_EQ(log.back(), in(0x22A, c.data)) << c.name;
      // The data port is read only once the status has shown a byte waiting.
      EXPECT_EQ(log[log.size() - 2], in(0x22E, 0xFF)) << c.name;
    }
    if (c.answerAfter == 0.0) {
      const std::vector<PortAccess> expected = {out(0x226, 1), out(0x226, 0), in(0x22E, 0xFF),
                                                in(0x22A, c.data)};
      EXPECT_EQ(log, expected) << c.name << ": " << testing::describe(log);
      // Only the hold takes time here; the margin is slightly over one hundredth of a second.
      EXPECT_NEAR(vm.clock.elapsedSeconds(), 0.1, 0.011) << c.name;
    }
  }
}

TEST(WriteDsp, WaitsWhileBusyAndSendsTheLowByte) {
  VirtualMachine vm;
  testing::ScriptedBus card;
  RecordingPortBus bus(card);
  testing::NoMemory memory;
  WaveContext ctx(vm.rt, bus, memory);
  ctx.settings.basePort = 0x240;
  int busyReads = 2;
  // The first two polls see the high bit set, which means busy, and the third sees it clear, so
  // the byte must go out after exactly three reads.
  card.answer = [&](std::uint16_t) -> std::uint8_t { return busyReads-- > 0 ? 0x80 : 0x7F; };

  // -77 is 0xFFB3 in 16 bits, and its low byte 0xB3 is what the port must receive. A time constant
  // below zero reaches the DSP this way.
  writeDsp(ctx, -77);
  const std::vector<PortAccess> expected = {in(0x24C, 0x80), in(0x24C, 0x80), in(0x24C, 0x7F),
                                            out(0x24C, 0xB3)};
  EXPECT_EQ(bus.log(), expected) << testing::describe(bus.log());
}

TEST(WriteDsp, ADspBusyForTwoSecondsEndsTheProgramWithAMessage) {
  VirtualMachine vm;
  testing::ScriptedBus card;
  // The high bit stays set, so the DSP looks busy on each poll and the wait can end only by its
  // time limit.
  card.answer = [](std::uint16_t) -> std::uint8_t { return 0xFF; };
  testing::NoMemory memory;
  // The card is passed without a recorder, since this test looks only at the screen and the clock.
  WaveContext ctx(vm.rt, card, memory);
  ctx.settings.basePort = 0x220;

  EXPECT_THROW(writeDsp(ctx, 0xD1), EndProgram);
  EXPECT_EQ(testing::rowText(vm.rt.console.screen(), 1), wave_text::dspNotResponding);
  EXPECT_GT(vm.clock.elapsedSeconds(), dspWriteTimeoutSeconds);
  EXPECT_LT(vm.clock.elapsedSeconds(), dspWriteTimeoutSeconds + 0.1);
}

}  // namespace
}  // namespace tolvane
