// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "console/console.h"
#include "console/fatal_error.h"
#include "host/virtual_host.h"

namespace tolvane {
namespace {

// Checks where printed numbers, formatted fields, control codes and direct output leave their text
// and the cursor. Tables give a starting position, what is written and the expected end, and most
// rows run on a machine of their own so that no earlier output interferes. A position is a row and
// a column, comparable and printable, so that a failed check shows both places. Column 81 means
// that the last glyph went into column 80 and the wrap is still pending.
struct Place {
  int row;
  int col;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Place& p) {
  return os << p.row << "," << p.col;
}
Place cursorOf(const Console& c) { return {c.row(), c.column()}; }
// `col` counts from 1, and a count running past column 80 is cut at the row's end.
std::string cells(const Console& c, int row, int col, std::size_t count) {
  return c.screen().rowText(row).substr(static_cast<std::size_t>(col - 1), count);
}

// Each number is followed by a blank and, when not negative, led by one in the sign's place. The
// blank counts in the placing check: from column 76 the six characters of " 12.5 " would end in
// 81, so the item moves to row 2. 12345678 has more than seven digits and is rounded into exponent
// form.
TEST(ConsoleOutput, PrintNumberPlacesTheTextAndItsTrailingBlank) {
  const struct {
    float value;
    int col;
    bool lineEnd;
    Place textAt;
    const char* text;
    Place after;
  } cases[] = {
      {12.5f, 1, true, {1, 1}, " 12.5 ", {2, 1}},
      {0.5f, 1, false, {1, 1}, " .5 ", {1, 5}},
      {12345678.0f, 1, true, {1, 1}, " 1.234568E+07 ", {2, 1}},
      {-3.0f, 10, false, {1, 10}, "-3 ", {1, 13}},
      // " 12.5 " needs six columns: column 75 has them, ending in column 81.
      {12.5f, 75, false, {1, 75}, " 12.5 ", {1, 81}},
      {12.5f, 75, true, {1, 75}, " 12.5 ", {2, 1}},
      {12.5f, 76, false, {2, 1}, " 12.5 ", {2, 7}},
  };
  for (const auto& c : cases) {
    VirtualMachine vm;
    Console& console = vm.rt.console;
    console.clearScreen();
    console.locate(1, c.col);
    console.printNumber(c.value, c.lineEnd);
    EXPECT_EQ(cells(console, c.textAt.row, c.textAt.col, std::string(c.text).size()), c.text)
        << c.value << " at " << c.col;
    EXPECT_EQ(cursorOf(console), c.after) << c.value << " at " << c.col;
    // A moved item must leave nothing behind on the row it did not fit.
    if (c.textAt.row == 2) {
      EXPECT_EQ(console.screen().rowText(1), std::string(80, ' '));
    }
  }
}

TEST(ConsoleOutput, PrintUsingWritesTheFieldWithoutThePlacingCheck) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.clearScreen();
  console.locate(22, 5);
  // The field is seven wide: five digits, the point and one decimal. 12.34 becomes three blanks
  // and "12.3" in columns 5 to 11, with no trailing blank, so the cursor stands in column 12.
  console.printUsing("#####.#", 12.34f, false);
  EXPECT_EQ(cells(console, 22, 1, 12), "       12.3 ");
  EXPECT_EQ(cursorOf(console), (Place{22, 12}));
  console.locate(3, 78);
  // 99999.96 rounds to 100000.0, one character too wide, so the field grows and a % marks it. It
  // starts at column 78 although it does not fit: "%10" ends row 3, "0000.0" goes on row 4, and
  // the line end leads to row 5.
  console.printUsing("#####.#", 99999.96f, true);
  EXPECT_EQ(cells(console, 3, 78, 3), "%10");
  EXPECT_EQ(cells(console, 4, 1, 7), "0000.0 ");
  EXPECT_EQ(cursorOf(console), (Place{5, 1}));
}

// Tab stops lie eight apart, at 1, 9, 17 and so on. With a wrap pending, tab and printable codes
// first go to the next row, hence (5,81) to (6,9) or (6,2). Rows 24 and 25 are edges: right from
// column 80 stays there, and the up and down codes do not move the cursor off row 25.
TEST(ConsoleOutput, ControlCodesMoveTheCursor) {
  const struct {
    Place from;
    std::uint8_t code;
    Place to;
  } cases[] = {
      {{5, 1}, 9, {5, 9}},     {{5, 8}, 9, {5, 9}},     {{5, 9}, 9, {5, 17}},
      {{5, 80}, 9, {5, 81}},   {{5, 81}, 9, {6, 9}},    {{5, 40}, 10, {6, 1}},
      {{5, 40}, 13, {6, 1}},   {{24, 40}, 13, {24, 1}}, {{25, 40}, 10, {24, 1}},
      {{5, 40}, 11, {1, 1}},   {{5, 40}, 28, {5, 41}},  {{5, 80}, 28, {6, 1}},
      {{5, 81}, 28, {6, 1}},   {{24, 80}, 28, {24, 80}}, {{25, 80}, 28, {25, 80}},
      {{5, 40}, 29, {5, 39}},  {{5, 1}, 29, {4, 80}},   {{1, 1}, 29, {1, 1}},
      {{25, 1}, 29, {25, 1}},  {{5, 40}, 30, {4, 40}},  {{1, 40}, 30, {1, 40}},
      {{25, 40}, 30, {25, 40}}, {{5, 40}, 31, {6, 40}}, {{24, 40}, 31, {24, 40}},
      {{25, 40}, 31, {25, 40}}, {{5, 40}, 7, {5, 40}},  {{5, 40}, 'A', {5, 41}},
      {{5, 81}, 15, {6, 2}},   {{5, 40}, 0, {5, 41}},
      // Past the last column (after a glyph in column 80): right moves as from column 80,
      // left goes back onto column 80, so the next glyph replaces the one there.
      {{24, 81}, 28, {24, 80}}, {{25, 81}, 28, {25, 80}}, {{5, 81}, 29, {5, 80}},
      {{1, 81}, 29, {1, 80}},  {{25, 81}, 29, {25, 80}},
  };
  for (const auto& c : cases) {
    VirtualMachine vm;
    Console& console = vm.rt.console;
    // locate() refuses column 81, so that start is reached by going to column 80 and writing a
    // glyph there.
    console.locate(c.from.row, std::min(c.from.col, 80));
    if (c.from.col == 81) console.writeChar('.');
    console.writeChar(c.code);
    EXPECT_EQ(cursorOf(console), c.to) << int(c.code) << " from " << c.from;
    EXPECT_EQ(vm.display.bells, c.code == 7 ? 1 : 0) << int(c.code);
  }
}

TEST(ConsoleOutput, FormFeedBlanksTheViewportAndKeepsRowTwentyFive) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.locate(1, 1);
  console.printText("top", false);
  console.locate(25, 1);
  console.printText("status", false);
  // Code 12 homes the cursor and blanks rows 1 to 24; clearScreen() below is what also takes row
  // 25.
  console.writeChar(12);
  EXPECT_EQ(console.screen().rowText(1), std::string(80, ' '));
  EXPECT_EQ(cells(console, 25, 1, 6), "status");
  EXPECT_EQ(cursorOf(console), (Place{1, 1}));
  console.clearScreen();
  EXPECT_EQ(console.screen().rowText(25), std::string(80, ' '));
  for (const Cell& cell : console.screen().cells) EXPECT_EQ(cell.attr, normalAttribute);
}

TEST(ConsoleOutput, EmptyTextMovesNothingAndLineEndAloneEndsTheLine) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.locate(3, 79);
  console.printText("", false);
  EXPECT_EQ(cursorOf(console), (Place{3, 79}));
  console.printText("", true);
  EXPECT_EQ(cursorOf(console), (Place{4, 1}));
}

// Here a line feed moves down without returning to column 1, and on row 24 it scrolls instead:
// "ab" moves up to row 23 while the cursor keeps column 7. A carriage return goes to column 1 of
// the same row, so the c leaves the cursor in column 2.
TEST(ConsoleOutput, DirectOutputKeepsTheColumnOnLineFeed) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.locate(24, 5);
  console.directOut("ab\n");
  EXPECT_EQ(cursorOf(console), (Place{24, 7}));
  EXPECT_EQ(cells(console, 23, 5, 2), "ab");
  console.directOut("\rc\a");
  EXPECT_EQ(cursorOf(console), (Place{24, 2}));
  EXPECT_EQ(vm.display.bells, 1);
}

TEST(ConsoleOutput, SinglePositionsRoundHalfToEvenBeforeTheyAreChecked) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; below, 80.5 gives 80 and is
  // still valid.
  console.locate(2.5f, 3.5f);
  EXPECT_EQ(cursorOf(console), (Place{2, 4}));
  console.locate(25.4f, 80.5f);
  EXPECT_EQ(cursorOf(console), (Place{25, 80}));
  // 25.5 rounds to 26 and 0.5 to 0, both outside the screen. 40000 does not fit a signed 16-bit
  // integer, whose largest value is 32767, so it fails as an overflow before the screen's range is
  // considered.
  for (const auto& [row, col, number] : {std::tuple{25.5f, 1.0f, err::illegalFunctionCall},
                                         {1.0f, 0.5f, err::illegalFunctionCall},
                                         {1.0f, 40000.0f, err::overflow}}) {
    try {
      console.locate(row, col);
      ADD_FAILURE() << row << "," << col;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), number) << row << "," << col;
    }
  }
}

}  // namespace
}  // namespace tolvane
