// SPDX-License-Identifier: GPL-2.0-or-later
// One Intel 8237 DMA controller as the PC has two of them: per channel an address and a
// count register (written low byte then high byte through the byte-pointer flip-flop), a
// mode and a mask bit; a status register whose terminal-count bits are cleared by its read.
// The second controller counts 16-bit words. Not thread-safe: the simulated PC locks.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace tolvane {

class DmaController {
 public:
  static constexpr int channels = 4;
  static constexpr int registers = 16;

  explicit DmaController(bool wordTransfers) : words_(wordTransfers) { masterClear(); }

  // Register index 0..15 (the port of the first controller, or (port - 0xC0) / 2 of the second).
  std::uint8_t read(int reg);
  void write(int reg, std::uint8_t value);

  // One transfer that a device asks for on `channel`, given that channel's page register.
  // Returns the physical address of the byte (or word) to move, or nullopt while the channel
  // is masked. Reaching the terminal count sets its status bit and, without
  // auto-initialisation, masks the channel.
  std::optional<std::uint32_t> transfer(int channel, std::uint8_t page);
  bool masked(int channel) const { return channels_[channel].masked; }

 private:
  struct Channel {
    std::uint16_t baseAddress = 0, currentAddress = 0, baseCount = 0, currentCount = 0;
    std::uint8_t mode = 0;
    bool masked = true;
  };

  void masterClear();
  void writeWordRegister(std::uint16_t& base, std::uint16_t& current, std::uint8_t value);
  std::uint8_t readWordRegister(std::uint16_t value);

  bool words_;
  std::array<Channel, channels> channels_{};
  bool flipFlopHigh_ = false;
  std::uint8_t status_ = 0;
  std::uint8_t command_ = 0;
};

}  // namespace tolvane
