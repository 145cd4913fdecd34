// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/cells/cell_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "host/cells/cp437_font.h"

namespace tolvane {
namespace {

constexpr std::uint8_t grey = 0xAA;

// Whether the pixel (x, y) of a cell is lit, i.e. light grey rather than black.
bool lit(const CellRenderer& r, int row, int col, int x, int y) {
  const auto f = r.frame();
  const std::size_t at = static_cast<std::size_t>(((row - 1) * CellRenderer::cellHeight + y)) * r.pitch() +
                         static_cast<std::size_t>((col - 1) * r.cellWidth() + x) * CellRenderer::bytesPerPixel;
  const bool on = f[at] == grey && f[at + 1] == grey && f[at + 2] == grey;
  const bool off = f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 0;
  EXPECT_TRUE(on || off) << "pixel neither grey nor black at row " << row << " col " << col;
  EXPECT_EQ(f[at + 3], 0xFF);
  return on;
}

// The font's own bit for pixel (x, y) of a code; x 8 is the ninth column of a 9-pixel cell.
bool fontBit(std::uint8_t code, int x, int y) {
  const auto bits = cp437Font8x16[code][y];
  if (x == 8) return repeatsEighthColumn(code) && (bits & 1);
  return (bits >> (7 - x)) & 1;
}

// Every code, in rows 1 to 4, drawn in both cell widths.
TEST(CellRenderer, EveryCodeIsItsFontBitmap) {
  Screen screen;
  for (int code = 0; code < 256; ++code) screen.cells[code].code = static_cast<std::uint8_t>(code);
  for (int width : {8, 9}) {
    CellRenderer r(width);
    EXPECT_EQ(r.width(), width * 80);
    EXPECT_EQ(r.height(), 400);
    r.draw(screen, true);
    for (int code = 0; code < 256; ++code) {
      int mismatches = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < width; ++x)
          mismatches += lit(r, code / 80 + 1, code % 80 + 1, x, y) != fontBit(static_cast<std::uint8_t>(code), x, y);
      EXPECT_EQ(mismatches, 0) << "code " << code << ", width " << width;
    }
  }
}

// Shapes known from the code page itself, so a glyph taken from the wrong place shows.
TEST(CellRenderer, GlyphsHaveTheCodePagesShapes) {
  struct Case {
    std::uint8_t code;
    std::uint8_t everyRow;  // the bits of rows 0..15, or of `fromRow`.. when set
    int fromRow, toRow;
  };
  const Case cases[] = {
      {0, 0x00, 0, 15},   {' ', 0x00, 0, 15}, {255, 0x00, 0, 15},  // blanks
      {219, 0xFF, 0, 15},                                           // full block
      {220, 0xFF, 7, 15}, {220, 0x00, 0, 6},                        // lower half (this font
      {223, 0xFF, 0, 6},  {223, 0x00, 7, 15},                       // splits after row 6)
      {221, 0xF0, 0, 15}, {222, 0x0F, 0, 15},                       // left and right halves
      {196, 0x00, 0, 6},  {196, 0xFF, 7, 7},                        // a horizontal line
  };
  for (const Case& c : cases)
    for (int y = c.fromRow; y <= c.toRow; ++y)
      EXPECT_EQ(cp437Font8x16[c.code][y], c.everyRow) << "code " << int(c.code) << " row " << y;
  // The player's sun: lit in its middle rows, nothing on the top and bottom rows.
  int middle = 0;
  for (int y = 4; y < 12; ++y) middle += __builtin_popcount(cp437Font8x16[15][y]);
  EXPECT_GT(middle, 12);
  EXPECT_EQ(cp437Font8x16[15][0] | cp437Font8x16[15][15], 0);
}

TEST(CellRenderer, CursorShapesDrawOverTheirCellWhileLit) {
  struct Case {
    CursorShape shape;
    int col;        // the console's column (81 stands in 80)
    bool cursorLit;
    int shownCol;
    int firstCursorRow;  // 16: no cursor drawn
  };
  const Case cases[] = {
      {CursorShape::underline, 10, true, 10, 15}, {CursorShape::lowerHalf, 10, true, 10, 8},
      {CursorShape::underline, 10, false, 10, 16}, {CursorShape::hidden, 10, true, 10, 16},
      {CursorShape::lowerHalf, 81, true, 80, 8},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.at(5, c.shownCol).code = 'A';
    screen.cursorRow = 5;
    screen.cursorCol = c.col;
    screen.cursor = c.shape;
    CellRenderer r(9);
    r.draw(screen, c.cursorLit);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(lit(r, 5, c.shownCol, x, y), y >= c.firstCursorRow || fontBit('A', x, y))
            << "shape " << int(c.shape) << " col " << c.col << " x " << x << " y " << y;
  }
}

TEST(CellRenderer, RedrawsOnlyTheRectanglesOfWhatChanged) {
  Screen screen;
  CellRenderer r(9);
  ASSERT_EQ(r.draw(screen, true).size(), 25u);  // first draw: every row whole
  EXPECT_TRUE(r.draw(screen, true).empty());

  auto mark = [&] { std::fill(r.frame().begin(), r.frame().end(), std::uint8_t{0x11}); };
  auto untouchedOutside = [&](const std::vector<PixelRect>& rects) {
    const auto f = r.frame();
    int wrong = 0;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) {
        const bool inside = std::any_of(rects.begin(), rects.end(), [&](const PixelRect& q) {
          return x >= q.x && x < q.x + q.w && y >= q.y && y < q.y + q.h;
        });
        const std::uint8_t v = f[static_cast<std::size_t>(y) * r.pitch() + x * 4];
        wrong += inside ? v == 0x11 : v != 0x11;
      }
    return wrong;
  };

  struct Step {
    const char* what;
    void (*change)(Screen&);
    std::vector<PixelRect> rects;
  };
  const Step steps[] = {
      {"one cell", [](Screen& s) { s.at(10, 40).code = 15; }, {{39 * 9, 9 * 16, 9, 16}}},
      {"two neighbours and one apart",
       [](Screen& s) {
         s.at(3, 1).code = '1';
         s.at(3, 2).code = '2';
         s.at(3, 80).code = '3';
       },
       {{0, 2 * 16, 18, 16}, {79 * 9, 2 * 16, 9, 16}}},
      {"the cursor appears",
       [](Screen& s) {
         s.cursor = CursorShape::underline;
         s.cursorRow = 25;
         s.cursorCol = 81;
       },
       {{79 * 9, 24 * 16, 9, 16}}},
      {"the cursor moves", [](Screen& s) { s.cursorRow = 1; }, {{79 * 9, 0, 9, 16}, {79 * 9, 24 * 16, 9, 16}}},
      {"a cell changes back to what it was", [](Screen& s) { s.at(10, 40).code = ' '; }, {{39 * 9, 9 * 16, 9, 16}}},
      {"nothing", [](Screen&) {}, {}},
  };
  for (const Step& step : steps) {
    step.change(screen);
    mark();
    const auto rects = r.draw(screen, true);
    EXPECT_EQ(rects, step.rects) << step.what;
    EXPECT_EQ(untouchedOutside(rects), 0) << step.what;
  }
  // The blink's dark phase takes the cursor off its cell only.
  mark();
  const auto blinkRects = r.draw(screen, false);
  EXPECT_EQ(blinkRects, (std::vector<PixelRect>{{79 * 9, 0, 9, 16}}));

  r.invalidate();
  EXPECT_EQ(r.draw(screen, false).size(), 25u);
}

TEST(CellRenderer, RefusesOtherCellWidths) {
  EXPECT_THROW(CellRenderer(7), std::invalid_argument);
  EXPECT_THROW(CellRenderer(16), std::invalid_argument);
}

}  // namespace
}  // namespace tolvane
