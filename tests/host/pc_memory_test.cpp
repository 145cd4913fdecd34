// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/conventional_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

// Checks the allocator by the physical addresses it hands out: the first test holds on to its
// blocks, so later ones must fit around them, and the second releases one, then fills the arena.
TEST(PcMemory, BlocksNeverCrossAPageAndTheirAddressIsSegmentTimesSixteenPlusOffset) {
  ConventionalMemory memory;
  std::vector<DmaBlock> blocks;
  for (std::size_t size : {7053u, 7053u, 60000u, 1u, 65536u, 7053u, 30000u, 30000u}) {
    const std::optional<DmaBlock> block = memory.allocate(size);
    ASSERT_TRUE(block) << size;
    const std::uint32_t first = block->physicalAddress();
    // The last byte counts, not the end: 65536 bytes from a page's start finish at offset 65535,
    // while first + size already lies in the next page.
    EXPECT_EQ(first / dmaPageBytes, (first + size - 1) / dmaPageBytes) << size;
    EXPECT_GE(first, ConventionalMemory::arenaStart);
    EXPECT_LE(first + size, ConventionalMemory::arenaEnd);
    EXPECT_EQ(block->bytes.size(), size);
    for (const DmaBlock& other : blocks) {
      const std::uint32_t start = other.physicalAddress();
      EXPECT_TRUE(first + size <= start || start + other.bytes.size() <= first) << size;
    }
    // The write through bytes must show up at the physical address, so both name the same memory.
    block->bytes[0] = 0x5A;
    EXPECT_EQ(memory.read(first), 0x5A);
    blocks.push_back(*block);
  }
  EXPECT_EQ(memory.blocksInUse(), blocks.size());
}

TEST(PcMemory, ReleasedRoomIsUsedAgainAndImpossibleSizesAreRefused) {
  ConventionalMemory memory;
  const auto first = memory.allocate(7053);
  ASSERT_TRUE(first);
  memory.release(*first);
  const auto again = memory.allocate(7053);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->physicalAddress(), first->physicalAddress());
  EXPECT_FALSE(memory.allocate(0));
  EXPECT_FALSE(memory.allocate(65537));

  // Dropping a returned block does not release it, so the loop runs out of whole pages and ends.
  int pages = 0;
  while (memory.allocate(65536)) ++pages;
  EXPECT_EQ(pages, 8) << "nine pages of arena, the first partly taken";
  EXPECT_FALSE(memory.allocate(65536));
}

}  // namespace
}  // namespace tolvane
