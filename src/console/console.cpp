#include "console/console.h"

#include <algorithm>

#include "console/checked.h"
#include "console/fatal_error.h"
#include "console/runtime.h"
#include "console/speaker.h"

namespace tolvane {

namespace {
constexpr int tabWidth = 8;
}

Console::Console(Runtime& runtime) : runtime_(runtime) {}

void Console::drawGlyph(std::uint8_t code) {
  if (screen_.cursorCol > screenCols) newline();
  screen_.at(screen_.cursorRow, screen_.cursorCol) = Cell{code, normalAttribute};
  ++screen_.cursorCol;
}

void Console::scrollViewport() {
  auto rowStart = [&](int row) { return screen_.cells.begin() + (row - 1) * screenCols; };
  std::copy(rowStart(2), rowStart(viewportLastRow + 1), rowStart(1));
  std::fill(rowStart(viewportLastRow), rowStart(viewportLastRow + 1), Cell{});
}

void Console::newline() {
  screen_.cursorCol = 1;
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
      std::fill(screen_.cells.begin(), screen_.cells.begin() + viewportLastRow * screenCols, Cell{});
      row = 1, col = 1;
      return;
    case 28:  // right
      col = std::min(col, screenCols);
      if (col < screenCols) ++col;
      else if (row < viewportLastRow) ++row, col = 1;
      return;
    case 29:  // left
      col = std::min(col, screenCols);
      if (col > 1) --col;
      else if (row != 1 && row != screenRows) --row, col = screenCols;
      return;
    case 30:  // up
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
      const int col = screen_.cursorCol;
      newline();
      screen_.cursorCol = col;
      return;
    }
    case 7:
      runtime_.display.bell();
      return;
    default:
      drawGlyph(code);
  }
}

void Console::directOut(std::string_view text) {
  for (char c : text) directOut(static_cast<std::uint8_t>(c));
}

void Console::clearScreen() {
  std::fill(screen_.cells.begin(), screen_.cells.end(), Cell{});
  screen_.cursorRow = 1;
  screen_.cursorCol = 1;
}

void Console::locate(int row, int column) {
  if (row < 1 || row > screenRows || column < 1 || column > screenCols)
    raiseError(err::illegalFunctionCall);
  screen_.cursorRow = row;
  screen_.cursorCol = column;
}

void Console::locate(float row, float column) {
  const int r = roundToInt16(row);
  const int c = roundToInt16(column);
  locate(r, c);
}

void Console::printText(std::string_view text, bool lineEnd) {
  if (!text.empty()) {
    const int left = screen_.cursorCol > screenCols ? 0 : screenCols - screen_.cursorCol + 1;
    if (static_cast<long>(text.size()) > left && screen_.cursorCol != 1) newline();
    for (char c : text) writeChar(static_cast<std::uint8_t>(c));
  }
  if (lineEnd) newline();
}

std::string Console::readKey() {
  present();
  const auto key = runtime_.keyboard.pop();
  if (!key) return {};
  if (key->code == 0 || (key->code == 224 && key->scan != 0)) return std::string{'\0', static_cast<char>(key->scan)};
  return std::string(1, static_cast<char>(key->code));
}

void Console::waitKey() {
  const auto before = runtime_.keyboard.pressCount();
  while (runtime_.keyboard.pressCount() == before) runtime_.waitStep();
}

void Console::consoleBell() {
  waitSpeakerIdle(runtime_);
  runtime_.display.bell();
}

void Console::present(bool force) { runtime_.display.present(screen_, force); }

}  // namespace tolvane
