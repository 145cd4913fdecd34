// SPDX-License-Identifier: GPL-2.0-or-later
// The text console: one cursor on the 80x25 screen, text and numbers written under the
// wrapping and scrolling rules, line input with its editor, and single keystrokes. It owns
// the cells; the runtime's Display presents them at sync points.
#pragma once
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace tolvane {

struct Runtime;

class Console {
 public:
  explicit Console(Runtime& runtime);

  const Screen& screen() const { return screen_; }
  int row() const { return screen_.cursorRow; }
  int column() const { return screen_.cursorCol; }

  void clearScreen();
  // Row 1..25, column 1..80; otherwise error 5 "Illegal function call".
  void locate(int row, int column, std::source_location where = std::source_location::current());
  // Game positions arrive as single values: rounded half to even first (error 6 beyond
  // 16 bits).
  void locate(float row, float column,
              std::source_location where = std::source_location::current());

  // Text and free-format numbers move to the next row first when they do not fit on the
  // rest of this one; a picture field never does.
  void printText(std::string_view text, bool lineEnd);
  void printNumber(float value, bool lineEnd,
                   std::source_location where = std::source_location::current());
  void printUsing(std::string_view picture, float value, bool lineEnd,
                  std::source_location where = std::source_location::current());

  // Line input into a number or a string; repeats with "Redo from start" until the line
  // converts. `accept`, when given, can refuse a converted string the same way. With
  // `keepLine` the cursor stays after the typed text instead of going to the next row.
  void inputValue(std::string_view prompt, float& target, bool addQuestionMark, bool keepLine);
  void inputValue(std::string_view prompt, std::string& target, bool addQuestionMark,
                  bool keepLine, const std::function<bool(const std::string&)>& accept = {});

  // "", one character, or "\0" and the scan code; never waits.
  std::string readKey();
  // Returns at the next key press after the call; takes nothing from the buffer.
  void waitKey();

  // The bell: waits until the speaker is silent, then sounds the terminal's own bell.
  void consoleBell();

  // One character through the console's character step (control codes act).
  void writeChar(std::uint8_t code);
  // The newline step: column 1, next row, scrolling rows 1..24 from rows 24 and 25.
  void newline();
  // Direct console output, as the error report and "*Break*" use it: CR returns to
  // column 1, LF moves down a row (scrolling like newline), BEL rings, other bytes draw.
  void directOut(std::uint8_t code);
  void directOut(std::string_view text);

  void setCursorShape(CursorShape shape) { screen_.cursor = shape; }
  // Hands the cells to the display; called at every sync point.
  void present(bool force = false);
  // Presents again what the last sync point showed, not the cells as they stand: a hold
  // that starts in the middle of drawing (the pause key) keeps the finished picture up.
  void presentLastShown();

 private:
  // Where the line being edited stands: its first column and the row of each 80-column
  // segment it has reached (segments move up when the viewport scrolls).
  struct LineArea {
    int startCol = 1;
    std::vector<int> segmentRows;
    std::size_t shown = 0;  // characters of the line on the screen
  };

  void drawGlyph(std::uint8_t code);
  void ringBell();
  void scrollViewport();
  void placeItem(std::string_view text);
  void writeText(std::string_view text);
  // One prompted, edited line with the retry; `convert` says whether the line is taken.
  void readAnswer(std::string_view prompt, bool addQuestionMark, bool keepLine,
                  const std::function<bool(const std::string&)>& convert);
  // The line editor's loop; leaves the cursor at the editing position (`keepLine` no) or
  // after the text.
  std::string readLine(bool keepLine);
  int segmentRow(LineArea& area, std::size_t segment);
  void drawLine(LineArea& area, const std::string& line);
  void moveToIndex(LineArea& area, std::size_t index, std::size_t length);

  // Row `row` of screen_ is about to be written.
  void touchRow(int row) {
    written_ |= rowBit(row);
    blank_ &= ~rowBit(row);
  }
  // Blanks the rows of `rows` that may hold anything.
  void blankRows(RowSet rows);
  // Brings shown_ up to screen_ (only the rows written since the last time).
  void updateShown();

  Runtime& runtime_;
  Screen screen_;
  Screen shown_;  // the cells as the last sync point handed them to the display
  // A frame clears and redraws a few rows of a mostly blank screen, and what a frame
  // touches costs more than what it computes: only rows that may have changed are cleared,
  // copied and compared.
  RowSet written_ = allRows;  // rows of screen_ written since shown_ last took them
  RowSet blank_ = allRows;    // rows of screen_ known to hold only blank cells
  RowSet handed_ = allRows;   // rows of shown_ changed since the display last had it
};

}  // namespace tolvane
