// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/dma_controller.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Programs channel `c` of `dma` as the wave player does: mask, flip-flop, mode, address,
// count, unmask.
void program(DmaController& dma, int c, std::uint8_t mode, std::uint16_t address,
             std::uint16_t count) {
  // Bit 2 sets the mask and the low two bits choose the channel; the last write, without bit 2,
  // unmasks it.
  dma.write(10, static_cast<std::uint8_t>(4 + c));
  // Makes the next address byte count as the low one, whatever was accessed before.
  dma.write(12, 0);
  dma.write(11, static_cast<std::uint8_t>(mode + c));
  dma.write(2 * c, address & 0xFF);
  dma.write(2 * c, address >> 8);
  dma.write(2 * c + 1, count & 0xFF);
  dma.write(2 * c + 1, count >> 8);
  dma.write(10, static_cast<std::uint8_t>(c));
}

TEST(PcDmaController, MovesCountPlusOneBytesThenReportsAndMasks) {
  DmaController dma(false);
  EXPECT_FALSE(dma.transfer(1, 0x01)) << "channels start masked";
  // A count of 2 means three transfers. From FFFEh in page 1 they go to 1FFFEh, 1FFFFh and 10000h,
  // as no carry reaches the page.
  program(dma, 1, 0x48, 0xFFFE, 2);
  EXPECT_EQ(dma.transfer(1, 0x01), 0x1FFFEu);
  EXPECT_EQ(dma.transfer(1, 0x01), 0x1FFFFu);
  EXPECT_EQ(dma.read(8), 0x00) << "no terminal count yet";
  EXPECT_EQ(dma.transfer(1, 0x01), 0x10000u) << "the address wraps inside its page";
  EXPECT_EQ(dma.read(8), 0x02);
  EXPECT_EQ(dma.read(8), 0x00) << "the status read cleared the bit";
  EXPECT_TRUE(dma.masked(1));
  EXPECT_FALSE(dma.transfer(1, 0x01));
}

TEST(PcDmaController, RegistersReadBackThroughTheFlipFlopAndAutoInitReloads) {
  DmaController dma(false);
  program(dma, 2, 0x58, 0x1234, 0);  // auto-initialising
  // The reads share the flip-flop with the writes, so it is reset to get the low byte first.
  dma.write(12, 0);
  EXPECT_EQ(dma.read(4), 0x34);
  EXPECT_EQ(dma.read(4), 0x12);
  EXPECT_EQ(dma.transfer(2, 0x05), 0x51234u);
  EXPECT_EQ(dma.read(8), 0x04);
  EXPECT_FALSE(dma.masked(2));
  EXPECT_EQ(dma.transfer(2, 0x05), 0x51234u) << "reloaded from the base registers";
  // Register 15 sets all four masks at once and register 14 clears them, so channel 0 ends
  // unmasked too.
  dma.write(15, 0x0F);
  EXPECT_TRUE(dma.masked(2));
  dma.write(14, 0);
  EXPECT_FALSE(dma.masked(0));
}

TEST(PcDmaController, TheSecondControllerAddressesWords) {
  DmaController dma(true);
  program(dma, 1, 0x48, 0x8000, 0);
  // Page 03h without bit 0 gives 20000h, and word address 8000h doubled gives 10000h, together
  // 30000h.
  EXPECT_EQ(dma.transfer(1, 0x03), 0x30000u | 0x8000u << 1) << "page bit 0 is not used";
  EXPECT_EQ(dma.read(8), 0x02);
}

}  // namespace
}  // namespace tolvane
