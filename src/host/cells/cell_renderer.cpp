// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/cells/cell_renderer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/cells/cp437_font.h"

namespace tolvane {

namespace {

// Paints a text screen into a pixel frame and reports which rectangles changed. draw compares the
// screen with the copy kept from the last call, lets drawCell repaint the cells that differ, and
// joins neighbours in a row into one rectangle. The copy, the last cursor spot and valid_ must
// match what the frame holds, or a changed cell would be skipped.
struct Rgb {
  std::uint8_t r, g, b;
};

// The sixteen colours of the PC's text attribute.
constexpr std::array<Rgb, 16> palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The low four bits pick the foreground and the next three the background; the top bit is ignored.
// Attribute 0x1E gives colour 14 on colour 1, and 0x9E gives the same.
constexpr int foregroundMask = 0x0F, backgroundShift = 4, backgroundMask = 0x07;
constexpr int underlineFirstRow = CellRenderer::cellHeight - 1;
constexpr int lowerHalfFirstRow = CellRenderer::cellHeight / 2;

}  // namespace

CellRenderer::CellRenderer(int cellWidth) : cellWidth_(cellWidth) {
  if (cellWidth != 8 && cellWidth != 9) throw std::invalid_argument("cell width must be 8 or 9");
  frame_.assign(static_cast<std::size_t>(pitch()) * height(), 0);
  // Sets each pixel's last byte, its alpha, so the frame starts as opaque black.
  for (std::size_t i = bytesPerPixel - 1; i < frame_.size(); i += bytesPerPixel) frame_[i] = 0xFF;
}

// The result refers to a member that the next call clears, so use or copy it before drawing again.
const std::vector<PixelRect>& CellRenderer::draw(const Screen& screen, bool cursorLit) {
  rects_.clear();
  CursorSpot cursor;
  // With the cursor hidden or unlit, the spot keeps its default, so switching it off counts as a
  // move and repaints the cell it left.
  if (screen.cursor != CursorShape::hidden && cursorLit)
    cursor = {std::clamp(screen.cursorRow, 1, screenRows), std::clamp(screen.cursorCol, 1, screenCols),
              screen.cursor};
  const bool cursorMoved = !(cursor == cursorDrawn_);

  for (int row = 1; row <= screenRows; ++row) {
    // A row whose cells are as drawn and that the cursor neither enters nor leaves has
    // nothing to redraw: one comparison of its bytes in place of a look at each cell.
    const std::size_t first = static_cast<std::size_t>(row - 1) * screenCols;
    if (valid_ && !(cursorMoved && (cursor.row == row || cursorDrawn_.row == row)) &&
        std::memcmp(&screen.cells[first], &drawn_[first], screenCols * sizeof(Cell)) == 0)
      continue;
    int runStart = 0;  // first column of the run of redrawn cells, 0 when none is open
    // Runs one column past the last, where redraw stays false, so a run that touches the right
    // edge is closed too.
    for (int col = 1; col <= screenCols + 1; ++col) {
      bool redraw = false;
      if (col <= screenCols) {
        const std::size_t i = static_cast<std::size_t>(row - 1) * screenCols + (col - 1);
        const bool cursorHere = cursor.row == row && cursor.col == col;
        const bool cursorWasHere = cursorDrawn_.row == row && cursorDrawn_.col == col;
        redraw = !valid_ || !(screen.cells[i] == drawn_[i]) || (cursorMoved && (cursorHere || cursorWasHere));
        if (redraw) {
          drawCell(row, col, screen.cells[i], cursorHere ? cursor.shape : CursorShape::hidden);
          // The copy holds the cell without its cursor, which is why cursor cells need their own
          // test above.
          drawn_[i] = screen.cells[i];
        }
      }
      if (redraw && runStart == 0) runStart = col;
      if (!redraw && runStart != 0) {
        // Columns 3 to 5 redrawn close at col 6: with 8-pixel cells, x is 16 and the width 24.
        rects_.push_back({(runStart - 1) * cellWidth_, (row - 1) * cellHeight, (col - runStart) * cellWidth_,
                          cellHeight});
        runStart = 0;
      }
    }
  }
  // Stored only after the last row, since the rows above still compare with the old spot.
  cursorDrawn_ = cursor;
  valid_ = true;
  return rects_;
}

void CellRenderer::drawCell(int row, int col, Cell cell, CursorShape cursor) {
  const Rgb fg = palette[cell.attr & foregroundMask];
  const Rgb bg = palette[(cell.attr >> backgroundShift) & backgroundMask];
  const Glyph8x16& glyph = cp437Font8x16[cell.code];
  // Without a cursor this is cellHeight, a row that y never reaches.
  const int cursorFrom = cursor == CursorShape::underline   ? underlineFirstRow
                         : cursor == CursorShape::lowerHalf ? lowerHalfFirstRow
                                                            : cellHeight;
  std::uint8_t* line = frame_.data() + static_cast<std::size_t>((row - 1) * cellHeight) * pitch() +
                       static_cast<std::size_t>((col - 1) * cellWidth_) * bytesPerPixel;
  for (int y = 0; y < cellHeight; ++y, line += pitch()) {
    // The highest bit is the leftmost pixel. At width 9, a row of 0x01 becomes 0x03 when the
    // eighth column repeats, else 0x02.
    unsigned bits = glyph[y];
    // The ninth column: bit 0 shifted in again for line graphics, else blank.
    bits = cellWidth_ == 9 ? (bits << 1) | (repeatsEighthColumn(cell.code) ? (bits & 1) : 0) : bits;
    // Sets every pixel of the row, 0xFF or 0x1FF by width, so the cursor covers the glyph in the
    // foreground colour.
    if (y >= cursorFrom) bits = (1u << cellWidth_) - 1;
    std::uint8_t* p = line;
    for (int x = cellWidth_ - 1; x >= 0; --x, p += bytesPerPixel) {
      const Rgb& c = (bits >> x) & 1 ? fg : bg;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 0xFF;
    }
  }
}

}  // namespace tolvane
