// SPDX-License-Identifier: GPL-2.0-or-later
// Plays one block of 8-bit samples that lies in DMA-reachable memory: programs one channel
// of the first DMA controller for a single memory-to-card transfer, sets the card's rate
// and mixer on the first block of a playing, starts a normal or high-speed transfer and
// polls the controller until the block has gone. One block is in flight at a time.
#pragma once
#include <array>
#include <cstdint>
#include <source_location>

#include "wave/port_bus.h"

namespace tolvane {

struct WaveContext;

struct DmaChannelPorts {
  std::uint16_t pagePort, addressPort, countPort, maskPort, modePort, flipFlopPort, statusPort;
  std::uint8_t terminalCountBit;
};

inline constexpr std::array<DmaChannelPorts, 8> dmaChannelPorts{{
    {0x87, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x08, 0x01},
    {0x83, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x08, 0x02},
    {0x81, 0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x08, 0x04},
    {0x82, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x08, 0x08},
    {0x8F, 0xC0, 0xC2, 0xD4, 0xD6, 0xD8, 0xD0, 0x01},
    {0x8B, 0xC4, 0xC6, 0xD4, 0xD6, 0xD8, 0xD0, 0x02},
    {0x89, 0xC8, 0xCA, 0xD4, 0xD6, 0xD8, 0xD0, 0x04},
    {0x8A, 0xCC, 0xCE, 0xD4, 0xD6, 0xD8, 0xD0, 0x08},
}};

// Channels of the first controller, the only ones that move single bytes.
inline constexpr std::int16_t highestByteDmaChannel = 3;

inline constexpr std::uint8_t dmaMaskOn = 0x04;             // added to the channel: mask it
inline constexpr std::uint8_t dmaSingleReadMode = 0x48;     // single, increment, memory to card
inline constexpr std::int32_t highSpeedByteRate = 22000;    // above it: high-speed transfer
inline constexpr double timeConstantBase = 256.0;
inline constexpr double timeConstantClockHz = 1000000.0;

inline constexpr std::uint8_t dspSetTimeConstant = 0x40;
inline constexpr std::uint8_t dspNormalOutput = 0x14;
inline constexpr std::uint8_t dspHighSpeedSize = 0x48;
inline constexpr std::uint8_t dspHighSpeedOutput = 0x91;

inline constexpr std::uint8_t mixerResetRegister = 0x00;
inline constexpr std::uint8_t mixerMasterVolume = 0x22;
inline constexpr std::uint8_t mixerOutputControl = 0x0E;
inline constexpr std::uint8_t mixerResetValue = 0x00;
inline constexpr std::uint8_t mixerFullVolume = 0xFF;
inline constexpr std::uint8_t mixerStereoFilterOff = 0x22;

// The wait for the end of a block gives up after this multiple of the block's playing time,
// and never sooner than the minimum: a card that never pulls the block cannot hang the game.
inline constexpr double dmaWaitPlayingTimes = 4.0;
inline constexpr double dmaWaitMinimumSeconds = 2.0;

// 256 - 1000000 / (sampleRate * channelCount), the product wrapping in 32 bits, rounded
// half to even. Error 11 for a product of 0, error 6 when the result leaves 16 bits.
std::int16_t timeConstantFor(std::int32_t sampleRate, std::int16_t channelCount,
                             std::source_location where = std::source_location::current());

// `length` is 1..7053; the block's bytes are already in place.
void playDmaBlock(WaveContext& ctx, const DmaBlock& block, std::int16_t length,
                  std::int32_t sampleRate, std::int32_t byteRate, std::int16_t channelCount,
                  std::int16_t blockNumber,
                  std::source_location where = std::source_location::current());

}  // namespace tolvane
