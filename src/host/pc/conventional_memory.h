// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's first megabyte of memory, and block buffers allocated from it so that none
// crosses a 64 KiB page (the DMA controller's page byte does not advance mid-transfer).
// A buffer's segment is its page times 0x1000, its offset the address within the page.
// Not thread-safe: the simulated PC locks.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "wave/port_bus.h"

namespace tolvane {

class ConventionalMemory {
 public:
  static constexpr std::uint32_t sizeBytes = 0x100000;    // 1 MiB
  static constexpr std::uint32_t arenaStart = 0x10000;    // the first page is the system's
  static constexpr std::uint32_t arenaEnd = 0xA0000;      // video memory starts here
  static constexpr std::uint32_t alignmentBytes = 16;     // one paragraph

  ConventionalMemory() : bytes_(sizeBytes, 0) {}

  std::optional<DmaBlock> allocate(std::size_t size);
  void release(const DmaBlock& block);

  std::uint8_t read(std::uint32_t address) const { return bytes_[address % sizeBytes]; }
  std::size_t blocksInUse() const { return used_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::map<std::uint32_t, std::uint32_t> used_;  // start address -> size
};

}  // namespace tolvane
