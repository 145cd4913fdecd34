// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the card's base port and DMA channel from the BLASTER text. The result is the port
// (above 0), 0 (no variable, or no usable A field), -1 (the A field names the no-port value
// CB) or -2 (the D field names no channel 0..7); the channel is stored before it is tested.
// The readers below take the text itself, so tests and fuzzers need no environment.
#pragma once
#include <cstdint>
#include <source_location>
#include <string_view>

namespace tolvane {

struct WaveContext;

inline constexpr std::int16_t noPortSentinel = 203;  // hexadecimal CB
inline constexpr std::int16_t settingsNoVariable = 0;
inline constexpr std::int16_t settingsNoPort = -1;
inline constexpr std::int16_t settingsBadChannel = -2;
inline constexpr std::int16_t highestDmaChannel = 7;
inline constexpr const char* blasterVariable = "BLASTER";

// Looks BLASTER up through the context and updates ctx.settings.dmaChannel.
std::int16_t readBlasterSettings(WaveContext& ctx,
                                 std::source_location where = std::source_location::current());
// The same over a given text (before upper-casing). Error 6 "Overflow" when the channel
// does not fit 16 bits or its exponent leaves the double range.
std::int16_t readBlasterText(std::string_view text, std::int16_t& dmaChannel,
                             std::source_location where = std::source_location::current());

// Hexadecimal digits from the first character on, up to the first other one; 0 if none.
long hexadecimalReading(std::string_view text);
// A decimal number with blanks, tabs, CR and LF skipped anywhere, an optional sign, a point
// and an E or D exponent; 0 without digits. Error 6 when it leaves the double range.
double decimalReading(std::string_view text,
                      std::source_location where = std::source_location::current());

}  // namespace tolvane
