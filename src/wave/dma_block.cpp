// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/dma_block.h"

#include <algorithm>

#include "console/checked.h"
#include "console/runtime.h"
#include "console/timer.h"
#include "wave/dsp.h"
#include "wave/wave_context.h"
#include "wave/wave_messages.h"

namespace tolvane {

namespace {

// Computes the card's playing rate and sends it one block of samples by DMA. playDmaBlock sets up
// the controller before the DSP, so the channel is ready when the card begins to pull bytes, and
// then polls the controller until the block has gone. Block 1 also sends the rate and mixer values
// that later blocks of the same playing rely on.
std::uint8_t byteOf(std::uint32_t value, int index) {
  return static_cast<std::uint8_t>(value >> (8 * index));
}

// The card plays 1000000 / (256 - constant) bytes a second; an unknown rate is taken as the
// slowest one the card has.
double blockPlayingSeconds(std::int16_t length, std::int32_t sampleRate,
                           std::int16_t channelCount) {
  // Multiplied unsigned so that an overflow wraps; in signed arithmetic it would be undefined.
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sampleRate) *
                                                 static_cast<std::uint32_t>(channelCount));
  double divisor = timeConstantBase;
  if (product != 0) {
    const double constant = roundHalfEven(timeConstantBase - timeConstantClockHz / product);
    // The range test keeps the cast to int defined, and the mask keeps the 8 bits that writeDsp
    // would send.
    if (constant >= int16Min && constant <= int16Max)
      divisor = timeConstantBase - (static_cast<int>(constant) & 0xFF);
  }
  // 7053 bytes at 8000 Hz mono: constant 131, divisor 125, about 0.88 seconds.
  return length * divisor / timeConstantClockHz;
}

}  // namespace

std::int16_t timeConstantFor(std::int32_t sampleRate, std::int16_t channelCount,
                             std::source_location where) {
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sampleRate) *
                                                 static_cast<std::uint32_t>(channelCount));
  if (product == 0) raiseError(err::divisionByZero, where);
  return roundToInt16(timeConstantBase - timeConstantClockHz / product, where);
}

void playDmaBlock(WaveContext& ctx, const DmaBlock& block, std::int16_t length,
                  std::int32_t sampleRate, std::int32_t byteRate, std::int16_t channelCount,
                  std::int16_t blockNumber, std::source_location where) {
  // The controller moves one byte more than its count: 7053 bytes need 7052, sent as 0x8C and then
  // 0x1B.
  const auto count = static_cast<std::uint16_t>(length - 1);
  const std::uint32_t address = block.physicalAddress();
  const std::int16_t channel = ctx.settings.dmaChannel;
  const DmaChannelPorts& ports = dmaChannelPorts.at(static_cast<std::size_t>(channel));

  // The channel stays masked while its registers are half written; the last write to this port
  // unmasks it.
  outPort(ctx, ports.maskPort, static_cast<std::uint8_t>(channel + dmaMaskOn));
  // Any write here resets the byte flip-flop, so the next address byte is taken as the low one.
  outPort(ctx, ports.flipFlopPort, 0);
  outPort(ctx, ports.modePort, static_cast<std::uint8_t>(dmaSingleReadMode + channel));
  outPort(ctx, ports.addressPort, byteOf(address, 0));
  outPort(ctx, ports.addressPort, byteOf(address, 1));
  // The address does not carry into the page register during a transfer, hence a block must lie
  // inside one page.
  outPort(ctx, ports.pagePort, byteOf(address, 2));
  outPort(ctx, ports.countPort, byteOf(count, 0));
  outPort(ctx, ports.countPort, byteOf(count, 1));
  outPort(ctx, ports.maskPort, static_cast<std::uint8_t>(channel));

  if (blockNumber == 1) {
    // Computed before the command goes out, so an error cannot leave the DSP waiting for its
    // parameter.
    const std::int16_t timeConstant = timeConstantFor(sampleRate, channelCount, where);
    writeDsp(ctx, dspSetTimeConstant);
    writeDsp(ctx, timeConstant);
    const std::uint16_t mixerAddress = cardPort(ctx, mixerAddressOffset);
    const std::uint16_t mixerData = cardPort(ctx, mixerDataOffset);
    outPort(ctx, mixerAddress, mixerResetRegister);
    outPort(ctx, mixerData, mixerResetValue);
    outPort(ctx, mixerAddress, mixerMasterVolume);
    outPort(ctx, mixerData, mixerFullVolume);
    if (channelCount == 2) {
      outPort(ctx, mixerAddress, mixerOutputControl);
      outPort(ctx, mixerData, mixerStereoFilterOff);
    }
  }

  const bool highSpeed = byteRate > highSpeedByteRate;
  // The normal command takes the count and starts at once; high speed sets the size first and
  // needs its own start command.
  writeDsp(ctx, highSpeed ? dspHighSpeedSize : dspNormalOutput);
  writeDsp(ctx, byteOf(count, 0));
  writeDsp(ctx, byteOf(count, 1));
  if (highSpeed) writeDsp(ctx, dspHighSpeedOutput);

  // Reading the status clears its terminal-count bits, so one left by an earlier transfer cannot
  // end the loop.
  inPort(ctx, ports.statusPort);
  // The 0.88 second block above may take about 3.5 seconds; a block under half a second gets the 2
  // second minimum.
  const double bound = std::max(dmaWaitMinimumSeconds,
                                dmaWaitPlayingTimes *
                                    blockPlayingSeconds(length, sampleRate, channelCount));
  const float t0 = timerSeconds(ctx.rt);
  while (!(inPort(ctx, ports.statusPort) & ports.terminalCountBit)) {
    if (secondsSince(t0, timerSeconds(ctx.rt)) > bound)
      stopWithMessage(ctx, wave_text::dmaTimedOut);
    waitOnCard(ctx, bound - secondsSince(t0, timerSeconds(ctx.rt)));
  }
  // This read acknowledges the card's 8-bit interrupt; the value itself is not needed.
  inPort(ctx, cardPort(ctx, dspReadStatusOffset));
}

}  // namespace tolvane
