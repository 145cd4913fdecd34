// SPDX-License-Identifier: GPL-2.0-or-later
// The 80x25 text screen as the console keeps it: cells of (code, attribute) and the cursor.
// A Display presents it; nothing here touches a terminal.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tolvane {

inline constexpr int screenRows = 25;
inline constexpr int screenCols = 80;
inline constexpr int viewportLastRow = 24;  // rows 1..24 scroll, row 25 never does
inline constexpr std::uint8_t normalAttribute = 7;  // light grey on black

// A set of screen rows: bit r-1 stands for row r.
using RowSet = std::uint32_t;
inline constexpr RowSet allRows = (RowSet{1} << screenRows) - 1;
inline constexpr RowSet viewportRows = (RowSet{1} << viewportLastRow) - 1;
constexpr RowSet rowBit(int row) { return RowSet{1} << (row - 1); }

struct Cell {
  std::uint8_t code = ' ';
  std::uint8_t attr = normalAttribute;
  bool operator==(const Cell&) const = default;
};
// Rows of cells compare and copy as bytes (memcmp, memcpy).
static_assert(std::has_unique_object_representations_v<Cell>);

enum class CursorShape { hidden, underline, lowerHalf };

struct Screen {
  std::array<Cell, screenRows * screenCols> cells{};
  int cursorRow = 1;  // 1..25
  int cursorCol = 1;  // 1..81; 81 = past the last column (shown in column 80)
  CursorShape cursor = CursorShape::hidden;

  Cell& at(int row, int col) { return cells[(row - 1) * screenCols + (col - 1)]; }
  const Cell& at(int row, int col) const { return cells[(row - 1) * screenCols + (col - 1)]; }

  // The codes of one row as bytes, trailing blanks kept (80 bytes); handy in tests.
  std::string rowText(int row) const {
    std::string s(screenCols, ' ');
    for (int c = 1; c <= screenCols; ++c) s[c - 1] = static_cast<char>(at(row, c).code);
    return s;
  }
  bool operator==(const Screen&) const = default;
};

}  // namespace tolvane
