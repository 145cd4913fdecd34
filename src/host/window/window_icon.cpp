// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/window_icon.h"

#include <cstdio>

#include "host/cells/cp437_font.h"

namespace tolvane {

namespace {

constexpr std::uint32_t black = 0x000000, frame = 0x555555, sunColour = 0xFFFF55, chaserColour = 0xAAAAAA;
constexpr std::uint8_t sun = 15, chaser1 = '1', chaser4 = '4';

// Whether the glyph's font pixel at (col, row) is lit.
bool lit(std::uint8_t code, int col, int row) {
  return col >= 0 && col < 8 && row >= 0 && row < 16 && ((cp437Font8x16[code][row] >> (7 - col)) & 1);
}

}  // namespace

std::uint32_t iconPixel(int x, int y) {
  if (x == 0 || y == 0 || x == iconSide - 1 || y == iconSide - 1) return frame;
  // The sun's lit rows are 3 to 11: twice the size, in the middle.
  if (lit(sun, (x - 8) / 2, (y - 7) / 2 + 3) && x >= 8 && y >= 7) return sunColour;
  // The chasers' lit rows are 2 to 11: at their size, in two corners.
  if (lit(chaser1, x - 1, y - 1 + 2) && x >= 1 && y >= 1) return chaserColour;
  if (lit(chaser4, x - 23, y - 21 + 2) && x >= 23 && y >= 21) return chaserColour;
  return black;
}

std::string iconSvg() {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- SPDX-License-Identifier: GPL-2.0-or-later -->\n"
      "<!-- Tolvane's icon, the window's own: made by iconSvg() (src/host/window/window_icon.cpp). -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 32 32\" "
      "shape-rendering=\"crispEdges\">\n";
  char line[128];
  // A rectangle for each run of one colour in a row.
  for (int y = 0; y < iconSide; ++y)
    for (int x = 0; x < iconSide;) {
      const std::uint32_t colour = iconPixel(x, y);
      int end = x + 1;
      while (end < iconSide && iconPixel(end, y) == colour) ++end;
      std::snprintf(line, sizeof line, "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%06X\"/>\n", x, y,
                    end - x, static_cast<unsigned>(colour));
      svg += line;
      x = end;
    }
  svg += "</svg>\n";
  return svg;
}

}  // namespace tolvane
