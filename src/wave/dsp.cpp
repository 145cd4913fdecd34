// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/dsp.h"

#include <algorithm>

#include "console/program_end.h"
#include "console/runtime.h"
#include "console/timer.h"
#include "wave/wave_context.h"
#include "wave/wave_messages.h"

namespace tolvane {

namespace {
// Carries the port accesses, DSP handshakes and timed waits on which block playing stands. The
// loops that poll the DSP read a port, compare the time of day with a deadline and rest through
// waitOnCard. Port addresses come from ctx.settings.basePort, which must hold a real port before
// any of them is used.
constexpr double secondsPerDay = 86400.0;
// The time of day moves in hundredths: a wait at its deadline looks again one step later.
constexpr double timeOfDayStepSeconds = 0.01;
}

std::uint16_t cardPort(const WaveContext& ctx, std::uint16_t offset) {
  return static_cast<std::uint16_t>(ctx.settings.basePort + offset);
}

std::uint8_t inPort(WaveContext& ctx, std::uint16_t port) { return ctx.bus.inPort(port); }

void outPort(WaveContext& ctx, std::uint16_t port, std::uint8_t value) {
  ctx.bus.outPort(port, value);
}

// From 86399.5 to 0.5 the difference is -86399, and adding a day gives 1 second. Only one midnight
// can be made up for, so intervals must stay under a day.
double secondsSince(float start, float now) {
  double difference = static_cast<double>(now) - static_cast<double>(start);
  if (difference < 0) difference += secondsPerDay;
  return difference;
}

void waitSeconds(Runtime& rt, float seconds) {
  const float t0 = timerSeconds(rt);
  for (;;) {
    const float forDifference = timerSeconds(rt);
    const float forComparison = timerSeconds(rt);
    if (static_cast<double>(forDifference) - static_cast<double>(t0) >=
            static_cast<double>(seconds) ||
        forComparison < t0)
      return;
    const double left = static_cast<double>(seconds) - (static_cast<double>(forDifference) - static_cast<double>(t0));
    // Not past midnight either: the wait ends there.
    const double untilMidnight = secondsPerDay - static_cast<double>(forDifference);
    // The lower limit keeps the rest from shrinking to nothing just before the deadline.
    rt.waitStep(std::max(std::min(left, untilMidnight), timeOfDayStepSeconds));
  }
}

// Writes 1, holds it, writes 0 and then waits for the DSP to offer a byte. Any byte other than
// dspReadyByte counts as failure.
std::int16_t resetDsp(WaveContext& ctx) {
  outPort(ctx, cardPort(ctx, dspResetOffset), 1);
  waitSeconds(ctx.rt, static_cast<float>(resetHoldSeconds));
  outPort(ctx, cardPort(ctx, dspResetOffset), 0);

  // The time-out also counts across midnight: a reset begun just before it would otherwise
  // wait for ever on a card that never answers.
  const float t0 = timerSeconds(ctx.rt);
  bool timedOut = false;
  for (;;) {
    // Checked before the status read, so a byte first seen on the pass that times out still gives
    // truthFalse.
    if (secondsSince(t0, timerSeconds(ctx.rt)) > resetTimeoutSeconds) timedOut = true;
    const std::uint8_t status = inPort(ctx, cardPort(ctx, dspReadStatusOffset));
    if ((status & dspDataReadyBit) || timedOut) break;
    waitOnCard(ctx, resetTimeoutSeconds - secondsSince(t0, timerSeconds(ctx.rt)));
  }
  if (timedOut) return truthFalse;
  return inPort(ctx, cardPort(ctx, dspReadDataOffset)) == dspReadyByte ? truthTrue : truthFalse;
}

// Commands and their parameters share this port, so a command's bytes must follow one another
// without another write between them.
void writeDsp(WaveContext& ctx, int value) {
  const std::uint16_t port = cardPort(ctx, dspWriteOffset);
  const float t0 = timerSeconds(ctx.rt);
  // Reading the write port gives the busy flag; the loop is left normally only once that bit is
  // clear.
  while (inPort(ctx, port) & dspBusyBit) {
    if (secondsSince(t0, timerSeconds(ctx.rt)) > dspWriteTimeoutSeconds)
      stopWithMessage(ctx, wave_text::dspNotResponding);
    waitOnCard(ctx, dspWriteTimeoutSeconds - secondsSince(t0, timerSeconds(ctx.rt)));
  }
  outPort(ctx, port, static_cast<std::uint8_t>(value & 0xFF));
}

void waitOnCard(WaveContext& ctx, double secondsToDeadline) {
  // The lower limit applies to the deadline only: a bus that reports 0 still gets a step of 0, and
  // one that reports infinity rests until the deadline.
  ctx.rt.waitStep(std::min(ctx.bus.secondsUntilChange(), std::max(secondsToDeadline, timeOfDayStepSeconds)));
}

void stopWithMessage(WaveContext& ctx, const char* message) {
  ctx.rt.console.printText(message, true);
  endProgram(ctx.rt);
}

}  // namespace tolvane
