// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/conventional_memory.h"

namespace tolvane {

namespace {
// Hands out blocks by walking the used ones in address order to the first gap that fits, and takes
// them back by start address; used_ is the record both share.
std::uint32_t alignUp(std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; }
}  // namespace

std::optional<DmaBlock> ConventionalMemory::allocate(std::size_t size) {
  // A whole page is the largest size, and fits only at a page's start.
  if (size == 0 || size > dmaPageBytes) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(size);

  // First fit, moving to the next page wherever the block would cross one.
  std::uint32_t candidate = arenaStart;
  auto next = used_.begin();
  for (;;) {
    candidate = alignUp(candidate, alignmentBytes);
    // With 0x1F000 and a length of 0x2000, 0xF000 + 0x2000 passes 0x10000, so the candidate moves
    // to 0x20000.
    if (candidate % dmaPageBytes + length > dmaPageBytes) candidate = alignUp(candidate, dmaPageBytes);
    if (candidate + length > arenaEnd) return std::nullopt;
    while (next != used_.end() && next->first + next->second <= candidate) ++next;
    if (next == used_.end() || candidate + length <= next->first) break;
    candidate = next->first + next->second;
  }

  used_.emplace(candidate, length);
  DmaBlock block;
  // Address 0x2A010 gives segment 0x2000 and offset 0xA010.
  block.segment = static_cast<std::uint16_t>(candidate / dmaPageBytes * (dmaPageBytes / 16));
  block.offset = static_cast<std::uint16_t>(candidate % dmaPageBytes);
  block.bytes = std::span<std::uint8_t>(bytes_.get() + candidate, length);
  return block;
}

void ConventionalMemory::release(const DmaBlock& block) { used_.erase(block.physicalAddress()); }

}  // namespace tolvane
