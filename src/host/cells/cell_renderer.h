// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the console's 80x25 cells and its cursor into an RGBA pixel frame (bytes R, G, B, A
// per pixel, rows top down, no padding) with the code page 437 font, 8 or 9 pixels a cell
// by 16. Only what changed since the last draw is redrawn, and the rectangles drawn are
// handed back, so a host uploads just those. No OS or SDL header: the desktop window and
// the browser page both draw through this one unit.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "console/screen.h"

namespace tolvane {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

class CellRenderer {
 public:
  static constexpr int cellHeight = 16;
  static constexpr int bytesPerPixel = 4;

  // `cellWidth` 8 (a 640x400 frame) or 9 (720x400, the PC's own); anything else throws
  // std::invalid_argument. The frame starts black and the first draw draws every cell.
  explicit CellRenderer(int cellWidth = 9);

  int cellWidth() const { return cellWidth_; }
  int width() const { return cellWidth_ * screenCols; }
  int height() const { return cellHeight * screenRows; }
  int pitch() const { return width() * bytesPerPixel; }

  // Redraws each cell whose code or attribute differs from the last draw, and the cells
  // the cursor leaves or enters. `cursorLit` is the blink phase: the cursor (unless
  // hidden) is drawn over its cell in the cell's colour, an underline on the bottom scan
  // line or a block over the lower half. A cursor in column 81 stands in column 80.
  // Returns the rectangles drawn, one per run of changed cells in a row, top to bottom;
  // empty when nothing changed. The vector lives until the next call.
  const std::vector<PixelRect>& draw(const Screen& screen, bool cursorLit);

  // Makes the next draw redraw every cell, for a host that lost its copy of the frame.
  void invalidate() { valid_ = false; }

  std::span<const std::uint8_t> frame() const { return frame_; }
  // Writable so a caller may mark pixels; draw() touches only the rectangles it returns.
  std::span<std::uint8_t> frame() { return frame_; }

 private:
  struct CursorSpot {
    int row = 0, col = 0;  // 0: not drawn
    CursorShape shape = CursorShape::hidden;
    bool operator==(const CursorSpot&) const = default;
  };

  void drawCell(int row, int col, Cell cell, CursorShape cursor);

  int cellWidth_;
  std::vector<std::uint8_t> frame_;
  std::array<Cell, screenRows * screenCols> drawn_{};
  CursorSpot cursorDrawn_;
  bool valid_ = false;
  std::vector<PixelRect> rects_;
};

}  // namespace tolvane
