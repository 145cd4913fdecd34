// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/dma_controller.h"

namespace tolvane {

namespace {

// Keeps the address, count and mode of four DMA channels and works out where each transfer goes. A
// program sets them through write, register by register; transfer then takes one step on a channel
// each time a device asks, until the count runs out. Addresses and counts pass a byte at a time,
// and their reads and writes on every channel share one flip-flop, so it has to be cleared before
// a pair of bytes when its state is unknown.
enum Register : int {
  statusOrCommand = 8,
  request = 9,
  singleMask = 10,
  mode = 11,
  clearFlipFlop = 12,
  masterClearOrTemporary = 13,
  clearAllMasks = 14,
  writeAllMasks = 15,
};

constexpr std::uint8_t channelBits = 0x03;
constexpr std::uint8_t maskSetBit = 0x04;
constexpr std::uint8_t autoInitBit = 0x10;
constexpr std::uint8_t decrementBit = 0x20;
constexpr std::uint8_t terminalCountBits = 0x0F;
constexpr std::uint8_t noValue = 0xFF;

}  // namespace

// Masks each channel but leaves its addresses, counts and mode as they were.
void DmaController::masterClear() {
  for (Channel& channel : channels_) channel.masked = true;
  flipFlopHigh_ = false;
  status_ = 0;
  command_ = 0;
}

void DmaController::writeWordRegister(std::uint16_t& base, std::uint16_t& current,
                                      std::uint8_t value) {
  if (flipFlopHigh_)
    base = static_cast<std::uint16_t>((base & 0x00FF) | value << 8);
  else
    base = static_cast<std::uint16_t>((base & 0xFF00) | value);
  // The current value follows after each byte, so it is half new between the two writes: 0x34 then
  // 0x12 ends as 0x1234.
  current = base;
  flipFlopHigh_ = !flipFlopHigh_;
}

std::uint8_t DmaController::readWordRegister(std::uint16_t value) {
  const auto byte = static_cast<std::uint8_t>(flipFlopHigh_ ? value >> 8 : value);
  flipFlopHigh_ = !flipFlopHigh_;
  return byte;
}

std::uint8_t DmaController::read(int reg) {
  if (reg < statusOrCommand) {
    // Even registers are addresses and odd ones counts: register 3 is the count of channel 1.
    Channel& channel = channels_[reg / 2];
    return readWordRegister(reg % 2 == 0 ? channel.currentAddress : channel.currentCount);
  }
  if (reg == statusOrCommand) {
    const std::uint8_t status = status_;
    status_ &= static_cast<std::uint8_t>(~terminalCountBits);
    return status;
  }
  return noValue;
}

void DmaController::write(int reg, std::uint8_t value) {
  if (reg < statusOrCommand) {
    Channel& channel = channels_[reg / 2];
    if (reg % 2 == 0)
      writeWordRegister(channel.baseAddress, channel.currentAddress, value);
    else
      writeWordRegister(channel.baseCount, channel.currentCount, value);
    return;
  }
  switch (reg) {
    case statusOrCommand: command_ = value; break;
    case request: break;  // software requests: no memory-to-memory transfers here
    case singleMask: channels_[value & channelBits].masked = (value & maskSetBit) != 0; break;
    case mode: channels_[value & channelBits].mode = value; break;
    case clearFlipFlop: flipFlopHigh_ = false; break;
    case masterClearOrTemporary: masterClear(); break;
    case clearAllMasks:
      for (Channel& channel : channels_) channel.masked = false;
      break;
    case writeAllMasks:
      // Bit i is the mask of channel i: 0x0D leaves only channel 1 open.
      for (int i = 0; i < channels; ++i) channels_[i].masked = (value >> i & 1) != 0;
      break;
    default: break;
  }
}

std::optional<std::uint32_t> DmaController::transfer(int index, std::uint8_t page) {
  Channel& channel = channels_[index];
  if (channel.masked) return std::nullopt;

  // The page byte does not advance: an address that runs off the end wraps inside the page.
  const std::uint32_t address =
      words_ ? (static_cast<std::uint32_t>(page & 0xFE) << 16) |
                   (static_cast<std::uint32_t>(channel.currentAddress) << 1)
             : (static_cast<std::uint32_t>(page) << 16) | channel.currentAddress;
  channel.currentAddress = static_cast<std::uint16_t>(
      channel.mode & decrementBit ? channel.currentAddress - 1 : channel.currentAddress + 1);

  // The count is tested before it is lowered, so a count of n gives n + 1 transfers: 0 moves one
  // byte or word, 0xFFFF moves 65536. When it ends without auto-initialisation it is left at
  // 0xFFFF.
  if (channel.currentCount-- == 0) {
    status_ |= static_cast<std::uint8_t>(1u << index);
    if (channel.mode & autoInitBit) {
      channel.currentAddress = channel.baseAddress;
      channel.currentCount = channel.baseCount;
    } else {
      channel.masked = true;
    }
  }
  return address;
}

}  // namespace tolvane
