// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/blaster_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/fatal_error.h"
#include "host/virtual_host.h"
#include "wave/wave_context.h"

namespace tolvane {
namespace {

// No row below stores 42 as a channel, so finding it afterwards means nothing was stored. A row
// expecting 0, such as "A220 I5", thus differs from one that leaves the channel alone.
constexpr std::int16_t untouched = 42;

struct Case {
  const char* text;
  std::int16_t result;
  std::int16_t channel;  // `untouched` when the channel must not be stored
};

// At most three hexadecimal digits after the A count: "A2200" gives 0x220 = 544, "ACBA" gives
// 0xCBA = 3258 and "A22 D1" gives 0x22 = 34. A result of 0 or -1 leaves the channel alone, while
// -2 still stores the rejected number. Halves round to even, so 6.5 becomes 6 and is accepted but
// 7.5 becomes 8 and is not.
const Case cases[] = {
    {"A220 I5 D1 H5 P330 T6", 544, 1},
    {"A240 I7 D3 T4", 576, 3},
    {"A220 I5 D9", -2, 9},
    {"A220 I5", 544, 0},
    {"I5 D1 T4", 0, untouched},
    {"ACB D1", -1, untouched},
    {"a220 i5 d1", 544, 1},
    {"A0CB D1", -1, untouched},
    {"ACBA D1", 3258, 1},
    {"A I5 D1", 0, untouched},
    {"AX20 D1", 0, untouched},
    {"AG20 D1", 0, untouched},    // G is no hexadecimal digit
    {"A220 D1E 1", -2, 10},       // blanks after the E are skipped too: 1E1
    {"A22 D1", 34, 1},
    {"A2200 D1", 544, 1},
    {"AFFF D2", 4095, 2},
    {"5 A220", 544, 5},
    {"A220 D7.5", -2, 8},
    {"A220 D6.5", 544, 6},
    {"A220 D-1", -2, -1},
    {"A220 D 1 2", -2, 12},       // blanks inside the number are skipped
    {"A220 D\t+3", 544, 3},
    {"A220 D.25E1", 544, 2},      // 2.5 rounds to even
    {"A220 D1D0", 544, 1},        // D as the exponent marker
    {"A220 D3E-400", 544, 0},     // underflow is 0, not an error
    {"A220 TD", 544, 0},
    {"D2 A220", 544, 2},          // the first A and the first D, wherever they stand
    {"A", 0, untouched},
    {"", 0, untouched},
};

TEST(BlasterSettings, WorkedTablesAndEdgeCases) {
  for (const Case& c : cases) {
    // Set afresh for each row, so a channel stored by the row before cannot pass for this one's.
    std::int16_t channel = untouched;
    EXPECT_EQ(readBlasterText(c.text, channel), c.result) << c.text;
    EXPECT_EQ(channel, c.channel) << c.text;
  }
}

TEST(BlasterSettings, ChannelsBeyondSixteenBitsOrDoubleRaiseOverflow) {
  // Blanks are skipped, so the first text reads as 1E620, past the largest double; the next two
  // lie just outside -32768 to 32767.
  for (const char* text : {"A220 D1 E620", "A220 D32768", "A220 D-32769", "A220 D1E99999999999"}) {
    std::int16_t channel = untouched;
    try {
      readBlasterText(text, channel);
      ADD_FAILURE() << text;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), err::overflow) << text;
    }
  }
  // The lowest 16-bit value still converts, so it is refused as a channel with -2 instead of
  // raising an error.
  std::int16_t channel = 0;
  EXPECT_EQ(readBlasterText("A220 D-32768", channel), -2);
  EXPECT_EQ(channel, -32768);
}

TEST(BlasterSettings, ReadsTheVariableThroughTheContextAndStoresTheChannel) {
  VirtualMachine vm;
  // One object stands in for both the ports and the DMA memory, because reading the settings needs
  // neither.
  struct NoBus : PortBus, DmaMemory {
    std::uint8_t inPort(std::uint16_t) override { return 0xFF; }
    void outPort(std::uint16_t, std::uint8_t) override {}
    std::optional<DmaBlock> allocate(std::size_t) override { return std::nullopt; }
    void release(const DmaBlock&) override {}
  } none;
  std::string asked;
  std::optional<std::string> value;
  WaveContext ctx{vm.rt, none, none};
  // The lambda holds `value` by reference, so each assignment below changes what the next read
  // finds.
  ctx.environment = [&](const char* name) {
    asked = name;
    return value;
  };
  ctx.settings.dmaChannel = untouched;

  EXPECT_EQ(readBlasterSettings(ctx), 0);  // absent
  EXPECT_EQ(asked, "BLASTER");
  value = "";
  EXPECT_EQ(readBlasterSettings(ctx), 0);  // empty
  EXPECT_EQ(ctx.settings.dmaChannel, untouched);
  // The bad channel reaches the settings even though the result reports it.
  value = "A220 D9";
  EXPECT_EQ(readBlasterSettings(ctx), -2);
  EXPECT_EQ(ctx.settings.dmaChannel, 9);
}

}  // namespace
}  // namespace tolvane
