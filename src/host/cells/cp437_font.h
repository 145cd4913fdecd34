// SPDX-License-Identifier: GPL-2.0-or-later
// The code page 437 bitmap font of the window and the browser: for each of the 256 codes
// sixteen rows of eight pixels, the leftmost pixel in the top bit. Code 0 is a blank.
// Generated from a console font (see cp437_font_data.cpp); data only, no OS header.
#pragma once
#include <array>
#include <cstdint>

namespace tolvane {

inline constexpr int glyphRows = 16;
using Glyph8x16 = std::array<std::uint8_t, glyphRows>;

extern const std::array<Glyph8x16, 256> cp437Font8x16;

// A VGA draws a ninth pixel column in 9-pixel cells: for the line-drawing codes C0-DF it
// repeats the eighth, so horizontal lines join; for every other code it is blank.
constexpr bool repeatsEighthColumn(std::uint8_t code) { return code >= 0xC0 && code <= 0xDF; }

}  // namespace tolvane
