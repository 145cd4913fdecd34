// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's first megabyte of memory, and block buffers allocated from it so that none
// crosses a 64 KiB page (the DMA controller's page byte does not advance mid-transfer).
// A buffer's segment is its page times 0x1000, its offset the address within the page.
// Not thread-safe: the simulated PC locks.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "wave/port_bus.h"

namespace tolvane {

class ConventionalMemory {
 public:
  static constexpr std::uint32_t sizeBytes = 0x100000;    // 1 MiB
  static constexpr std::uint32_t arenaStart = 0x10000;    // the first page is the system's
  static constexpr std::uint32_t arenaEnd = 0xA0000;      // video memory starts here
  static constexpr std::uint32_t alignmentBytes = 16;     // one paragraph

  ConventionalMemory() : bytes_(static_cast<std::uint8_t*>(std::calloc(sizeBytes, 1))) {
    if (!bytes_) throw std::bad_alloc();
  }

  std::optional<DmaBlock> allocate(std::size_t size);
  void release(const DmaBlock& block);

  std::uint8_t read(std::uint32_t address) const { return bytes_[address % sizeBytes]; }
  std::size_t blocksInUse() const { return used_.size(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // From calloc: a megabyte comes as fresh zero pages from the kernel, so only the pages a
  // wave's blocks use ever become the process's memory (a zero-filled vector touched all).
  std::unique_ptr<std::uint8_t[], Free> bytes_;
  std::map<std::uint32_t, std::uint32_t> used_;  // start address -> size
};

}  // namespace tolvane
