// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/console.h"

#include <algorithm>

#include "console/checked.h"
#include "console/fatal_error.h"
#include "console/line_editor.h"
#include "console/number_format.h"
#include "console/program_end.h"
#include "console/runtime.h"
#include "sound/speaker.h"
#include "console/value_parse.h"

namespace tolvane {

namespace {
// Turns text, numbers and control codes into cells and cursor moves on an 80x25 grid, and reads
// edited lines and single keys back. Writers change screen_ and mark its rows in written_.
// updateShown copies those rows to shown_ and adds them to handed_, and presenting passes shown_
// to the display and empties handed_. Since blank_ lets a clear skip rows, code that writes cells
// must call touchRow or update the row sets itself.
constexpr int tabWidth = 8;
constexpr std::string_view questionMark = "? ";
constexpr std::string_view redoMessage = "Redo from start";
}

Console::Console(Runtime& runtime) : runtime_(runtime) {}

void Console::drawGlyph(std::uint8_t code) {
  // Column 81 is a wrap still to come: a glyph in column 80 leaves the cursor there, and only the
  // next glyph starts a new row. Text that exactly fills row 24 therefore does not scroll yet.
  if (screen_.cursorCol > screenCols) newline();
  touchRow(screen_.cursorRow);
  screen_.at(screen_.cursorRow, screen_.cursorCol) = Cell{code, normalAttribute};
  ++screen_.cursorCol;
}

void Console::scrollViewport() {
  auto rowStart = [&](int row) { return screen_.cells.begin() + (row - 1) * screenCols; };
  // The ranges overlap, which a forward copy allows because the destination starts before the
  // source. Row 25 takes no part.
  std::copy(rowStart(2), rowStart(viewportLastRow + 1), rowStart(1));
  std::fill(rowStart(viewportLastRow), rowStart(viewportLastRow + 1), Cell{});
  written_ |= viewportRows;
  // Each row now holds what the row below it held; the last one is blank.
  blank_ = (blank_ & ~viewportRows) | ((blank_ >> 1) & viewportRows) | rowBit(viewportLastRow);
}

void Console::blankRows(RowSet rows) {
  for (int row = 1; row <= screenRows; ++row) {
    // A row already blank is not marked written either, so clearing it again causes no later copy.
    if (!(rows & rowBit(row)) || (blank_ & rowBit(row))) continue;
    const auto first = screen_.cells.begin() + (row - 1) * screenCols;
    std::fill(first, first + screenCols, Cell{});
    written_ |= rowBit(row);
  }
  blank_ |= rows;
}

void Console::newline() {
  screen_.cursorCol = 1;
  // Row 25 takes this branch too: rows 1 to 24 scroll, the cursor goes to row 24, and row 25 keeps
  // its text.
  if (screen_.cursorRow >= viewportLastRow) {
    scrollViewport();
    screen_.cursorRow = viewportLastRow;
  } else {
    ++screen_.cursorRow;
  }
}

void Console::writeChar(std::uint8_t code) {
  int& row = screen_.cursorRow;
  int& col = screen_.cursorCol;
  switch (code) {
    case 7:
      consoleBell();
      return;
    case 9:
      // The blank comes before the test, so a tab on a stop still advances: columns 1 and 5 both
      // lead to column 9. From column 81 the first blank wraps, and the tab ends in column 9 of
      // the next row.
      do drawGlyph(' ');
      while ((screen_.cursorCol - 1) % tabWidth != 0);
      return;
    case 10:
    case 13:
      newline();
      return;
    case 11:
      row = 1, col = 1;
      return;
    case 12:
      // Row 25 keeps its text here, unlike in clearScreen.
      blankRows(viewportRows);
      row = 1, col = 1;
      return;
    case 28:  // right; past the last column it moves as from column 80
      col = std::min(col, screenCols);
      if (col < screenCols) ++col;
      else if (row < viewportLastRow) ++row, col = 1;
      return;
    case 29:  // left; past the last column it goes back onto column 80
      if (col > 1) --col;
      else if (row != 1 && row != screenRows) --row, col = screenCols;
      return;
    case 30:  // up
      // The cursor cannot leave row 25 this way, just as moving down stops at row 24.
      if (row != 1 && row != screenRows) --row;
      return;
    case 31:  // down
      if (row < viewportLastRow) ++row;
      return;
    default:
      drawGlyph(code);
  }
}

void Console::directOut(std::uint8_t code) {
  switch (code) {
    case 13:
      screen_.cursorCol = 1;
      return;
    case 10: {
      // newline resets the column, so it is saved here and put back afterwards.
      const int col = screen_.cursorCol;
      newline();
      screen_.cursorCol = col;
      return;
    }
    case 7:
      ringBell();
      return;
    default:
      drawGlyph(code);
  }
}

void Console::directOut(std::string_view text) {
  for (char c : text) directOut(static_cast<std::uint8_t>(c));
}

void Console::clearScreen() {
  blankRows(allRows);
  screen_.cursorRow = 1;
  screen_.cursorCol = 1;
}

void Console::locate(int row, int column, std::source_location where) {
  // Column 81 is refused, although writing can leave the cursor there.
  if (row < 1 || row > screenRows || column < 1 || column > screenCols)
    raiseError(err::illegalFunctionCall, where);
  screen_.cursorRow = row;
  screen_.cursorCol = column;
}

void Console::locate(float row, float column, std::source_location where) {
  // Rounding comes before the range check: row 0.5 becomes 0 and raises error 5, 1.5 becomes 2,
  // and 40000 raises error 6 here.
  const int r = roundToInt16(row, where);
  const int c = roundToInt16(column, where);
  locate(r, c, where);
}

void Console::writeText(std::string_view text) {
  for (char c : text) writeChar(static_cast<std::uint8_t>(c));
}

// An item that does not fit on the rest of the row starts on the next one, unless it
// already stands at the start of a row (then it wraps).
void Console::placeItem(std::string_view text) {
  if (text.empty()) return;
  // With the cursor in column 76 five columns are left: a five-character item stays and ends in
  // column 81, a six-character one moves down. In column 81 nothing is left.
  const int left = screen_.cursorCol > screenCols ? 0 : screenCols - screen_.cursorCol + 1;
  if (static_cast<long>(text.size()) > left && screen_.cursorCol != 1) newline();
  writeText(text);
}

void Console::printText(std::string_view text, bool lineEnd) {
  placeItem(text);
  if (lineEnd) newline();
}

void Console::printNumber(float value, bool lineEnd, std::source_location where) {
  // The trailing space counts towards the fit, so a number of three characters needs four free
  // columns.
  placeItem(freeFormat(value, where) + " ");
  if (lineEnd) newline();
}

void Console::printUsing(std::string_view picture, float value, bool lineEnd,
                         std::source_location where) {
  writeText(formatUsing(picture, value, where));
  if (lineEnd) newline();
}

void Console::inputValue(std::string_view prompt, float& target, bool addQuestionMark,
                         bool keepLine) {
  readAnswer(prompt, addQuestionMark, keepLine, [&](const std::string& line) {
    // The target is set only when the line converts, so a refused answer leaves its old value.
    const auto value = parseNumberAnswer(line);
    if (value) target = *value;
    return value.has_value();
  });
}

void Console::inputValue(std::string_view prompt, std::string& target, bool addQuestionMark,
                         bool keepLine, const std::function<bool(const std::string&)>& accept) {
  readAnswer(prompt, addQuestionMark, keepLine, [&](const std::string& line) {
    const auto value = parseStringAnswer(line);
    if (!value || (accept && !accept(*value))) return false;
    target = *value;
    return true;
  });
}

void Console::readAnswer(std::string_view prompt, bool addQuestionMark, bool keepLine,
                         const std::function<bool(const std::string&)>& convert) {
  for (;;) {
    writeText(prompt);
    if (addQuestionMark) writeText(questionMark);
    const std::string line = readLine(keepLine);
    if (!keepLine) newline();
    if (convert(line)) return;
    // Without keepLine this is the second newline, which puts the message two rows below where
    // editing ended; with keepLine it is the first.
    newline();
    writeText(redoMessage);
    newline();
  }
}

// A new segment begins where a newline from the previous one would go, scrolling the
// viewport (and the segments in it) from rows 24 and 25.
int Console::segmentRow(LineArea& area, std::size_t segment) {
  // segmentRows must already hold the first row, which readLine adds, because back() needs an
  // element.
  while (area.segmentRows.size() <= segment) {
    const int previous = area.segmentRows.back();
    if (previous >= viewportLastRow) {
      scrollViewport();
      // A line begun on row 24 has its first segment moved to 23 and the new one placed on 24. A
      // segment on row 25 does not scroll and keeps its number. Rows can drop below 1 when a long
      // line scrolls off the top.
      for (int& row : area.segmentRows)
        if (row <= viewportLastRow) --row;
      area.segmentRows.push_back(viewportLastRow);
    } else {
      area.segmentRows.push_back(previous + 1);
    }
  }
  return area.segmentRows[segment];
}

void Console::drawLine(LineArea& area, const std::string& line) {
  // Covering the longer of the old and new lengths overwrites the characters left behind by a
  // deletion with blanks.
  const std::size_t count = std::max(area.shown, line.size());
  for (std::size_t i = 0; i < count; ++i) {
    // With startCol 71, character 10 has offset 80, which is segment 1, column 1.
    const std::size_t offset = static_cast<std::size_t>(area.startCol - 1) + i;
    const std::size_t segment = offset / screenCols;
    if (i >= line.size() && segment >= area.segmentRows.size()) break;  // never shown there
    const int row = segmentRow(area, segment);
    const auto code = i < line.size() ? static_cast<std::uint8_t>(line[i]) : std::uint8_t{' '};
    // This segment has scrolled off the top and has no cells any more.
    if (row < 1) continue;
    touchRow(row);
    screen_.at(row, static_cast<int>(offset % screenCols) + 1) = Cell{code, normalAttribute};
  }
  area.shown = line.size();
}

// The end of a line that fills its row exactly stands in column 81, as after any text.
void Console::moveToIndex(LineArea& area, std::size_t index, std::size_t length) {
  const std::size_t offset = static_cast<std::size_t>(area.startCol - 1) + index;
  // Ten characters from column 71 give offset 80: the cursor stays in column 81 of the first
  // segment, and no second segment is made that might scroll. The test for offset > 0 keeps an
  // empty line at column 1 from computing segment 0 - 1, which would wrap to a huge index.
  if (index == length && offset > 0 && offset % screenCols == 0) {
    screen_.cursorRow = segmentRow(area, offset / screenCols - 1);
    screen_.cursorCol = screenCols + 1;
  } else {
    screen_.cursorRow = segmentRow(area, offset / screenCols);
    screen_.cursorCol = static_cast<int>(offset % screenCols) + 1;
  }
}

std::string Console::readLine(bool keepLine) {
  LineArea area;
  // This may be 81 after a prompt that fills its row; the offsets then start at 80, so the typed
  // text begins in segment 1.
  area.startCol = screen_.cursorCol;
  area.segmentRows.push_back(screen_.cursorRow);
  LineEditor editor;
  // The visible cursor exists only while a key is awaited, whatever way the wait ends.
  struct HideCursor {
    Screen& screen;
    ~HideCursor() { screen.cursor = CursorShape::hidden; }
  } hide{screen_};
  const Keyboard::Awaited awaited(runtime_.keyboard);

  for (;;) {
    moveToIndex(area, editor.position(), editor.line().size());
    screen_.cursor = editor.insertMode() ? CursorShape::lowerHalf : CursorShape::underline;
    runtime_.syncPoint();
    const auto key = runtime_.keyboard.pop();
    if (!key) {
      // A wake-up need not mean a key, so the loop goes round and looks at the buffer again.
      runtime_.waitStep(untilWoken);
      continue;
    }
    switch (editor.press(*key)) {
      case LineEditor::Outcome::edited:
        drawLine(area, editor.line());
        break;
      case LineEditor::Outcome::refused:
        consoleBell();
        break;
      case LineEditor::Outcome::silent:
        break;
      case LineEditor::Outcome::breakStop:
        // This throws BreakStop, so control does not run on into the next case.
        breakStop(runtime_);
      case LineEditor::Outcome::done: {
        screen_.cursor = CursorShape::hidden;
        // Without keepLine the cursor stays at the editing position, so the caller's newline goes
        // to the row below that, not below the end of the text.
        const std::size_t at = keepLine ? editor.line().size() : editor.position();
        moveToIndex(area, at, editor.line().size());
        return editor.line();
      }
    }
  }
}

std::string Console::readKey() {
  present();
  const auto key = runtime_.keyboard.pop();
  if (!key) return {};
  // Code 224 with scan code 0 is an ordinary character. The braces build a two-character string,
  // so the leading zero byte is kept.
  if (key->code == 0 || (key->code == 224 && key->scan != 0)) return std::string{'\0', static_cast<char>(key->scan)};
  return std::string(1, static_cast<char>(key->code));
}

void Console::waitKey() {
  const Keyboard::Awaited awaited(runtime_.keyboard);
  // Comparing press counts instead of looking in the buffer means keys typed ahead do not end the
  // wait.
  const auto before = runtime_.keyboard.pressCount();
  while (runtime_.keyboard.pressCount() == before) runtime_.waitStep(untilWoken);
}

void Console::consoleBell() {
  waitSpeakerIdle(runtime_);
  ringBell();
}

void Console::updateShown() {
  for (int row = 1; row <= screenRows; ++row) {
    if (!(written_ & rowBit(row))) continue;
    const auto first = (row - 1) * screenCols;
    std::copy_n(screen_.cells.begin() + first, screenCols, shown_.cells.begin() + first);
  }
  // Rows are added, not assigned, because ringBell also comes through here without presenting; its
  // rows must stay due for the next present.
  handed_ |= written_;
  written_ = 0;
  shown_.cursorRow = screen_.cursorRow;
  shown_.cursorCol = screen_.cursorCol;
  shown_.cursor = screen_.cursor;
}

void Console::present(bool force) {
  updateShown();
  runtime_.display.presentRows(shown_, force, handed_);
  handed_ = 0;
}

// The display rings after sending out the cells it was last handed: hand it these first,
// so the bell comes in order with the text written before it.
void Console::ringBell() {
  updateShown();
  runtime_.display.bell();
}

void Console::presentLastShown() {
  // written_ is left alone, so rows drawn since the last update are still copied by the next one.
  runtime_.display.presentRows(shown_, true, handed_);
  handed_ = 0;
}

}  // namespace tolvane
