// SPDX-License-Identifier: GPL-2.0-or-later
// Tolvane's icon, one picture for the window and the desktop entry: the player's sun (the
// font's glyph 15, twice its size) between two chasers, "1" and "4", on a text screen.
// The window sets it from iconPixel(); data/desktop/tolvane.svg is iconSvg()'s text.
#pragma once
#include <cstdint>
#include <string>

namespace tolvane {

inline constexpr int iconSide = 32;

// 0xRRGGBB of the pixel at column x, row y (0 to iconSide - 1).
std::uint32_t iconPixel(int x, int y);

// The same picture as an SVG file, one square of the grid a pixel.
std::string iconSvg();

}  // namespace tolvane
