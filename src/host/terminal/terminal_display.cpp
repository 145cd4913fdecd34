// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/terminal_display.h"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstring>
#include <utility>

#include <langinfo.h>
#include <strings.h>
#include <type_traits>

#include "host/terminal/cp437.h"

namespace tolvane {

namespace {

constexpr std::string_view resetAndClear = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view defaultColours = "\x1b[0m";
constexpr std::string_view keyProtocolPop = "\x1b[<u";
constexpr std::string_view lineDrawingSet = "\x1b(0", asciiSet = "\x1b(B";

// The shapes in each terminal's own terms: underline, block, and the user's own again.
struct CursorShapes {
  std::string_view underline, block, reset;
};
constexpr CursorShapes decscusrShapes{"\x1b[4 q", "\x1b[2 q", "\x1b[0 q"};
// The Linux console: 2 is the underline, 4 the lower half of the cell, 0 its default.
constexpr CursorShapes linuxShapes{"\x1b[?2c", "\x1b[?4c", "\x1b[?0c"};
constexpr CursorShapes noShapes{"", "", ""};

constexpr const CursorShapes& shapesOf(CursorControl control) {
  return control == CursorControl::decscusr       ? decscusrShapes
         : control == CursorControl::linuxConsole ? linuxShapes
                                                  : noShapes;
}
// The PC's colour order (blue first) against the terminal's (red first).
constexpr std::array<int, 8> ansiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Decimal digits of a non-negative number into `digits` (room for 11); no allocation, so
// the restore bytes of a signal handler use it too. Returns the count.
int formatDecimal(int n, char* digits) {
  char reversed[11];
  int len = 0;
  do {
    reversed[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && len < 11);
  for (int i = 0; i < len; ++i) digits[i] = reversed[len - 1 - i];
  return len;
}

void appendNumber(std::string& out, int n) {
  char digits[11];
  out.append(digits, static_cast<std::size_t>(formatDecimal(n, digits)));
}

int digitCount(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The SGR that sets a cell's colours; no allocation (a signal handler uses it too).
constexpr std::size_t colourBytesCapacity = 12;
std::size_t colourBytes(std::uint8_t attr, char* out) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;  // the blink bit is not shown
  std::size_t len = 0;
  out[len++] = '\x1b';
  out[len++] = '[';
  // Every colour parameter has two digits (30-37, 90-97, 40-47).
  auto twoDigits = [&](int value) {
    out[len++] = static_cast<char>('0' + value / 10);
    out[len++] = static_cast<char>('0' + value % 10);
  };
  twoDigits(fg < 8 ? 30 + ansiColour[fg] : 90 + ansiColour[fg - 8]);
  out[len++] = ';';
  twoDigits(40 + ansiColour[bg]);
  out[len++] = 'm';
  return len;
}

constexpr char cancelSequence = '\x18';  // CAN

bool blank(std::uint8_t code) { return code == 0 || code == ' '; }

}  // namespace

CursorControl cursorControlFor(const char* term) {
  const std::string_view name = term ? term : "";
  if (name == "linux") return CursorControl::linuxConsole;
  // Terminals without cursor shapes: the DEC VT100 to VT420 line and the plain ANSI ones.
  constexpr std::array<std::string_view, 7> withoutShapes = {"vt1", "vt2", "vt3", "vt4",
                                                             "ansi", "dumb", "cons25"};
  for (std::string_view prefix : withoutShapes)
    if (name.substr(0, prefix.size()) == prefix) return CursorControl::drawn;
  return CursorControl::decscusr;
}

TerminalDisplay::TerminalDisplay(TerminalPort& port, std::function<Time()> now,
                                 CursorControl cursorControl, Charset charset)
    : port_(port), now_(std::move(now)), cursorControl_(cursorControl), charset_(charset) {}

Charset charsetFor(const char* term, bool utf8Locale) {
  if (utf8Locale) return Charset::utf8;
  const std::string_view name = term ? term : "";
  return name.empty() || name == "dumb" ? Charset::ascii : Charset::lineDrawing;
}

bool localeIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current ? current : "C";
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::size_t TerminalDisplay::glyphBytes(std::uint8_t code) const {
  return charset_ == Charset::utf8 ? cp437Utf8(code).size() : 1;
}

std::size_t TerminalDisplay::putGlyph(std::uint8_t code) {
  if (charset_ == Charset::utf8) {
    out_ += cp437Utf8(code);
    return cp437Utf8(code).size();
  }
  const char drawn = charset_ == Charset::lineDrawing ? cp437LineDrawing(code) : 0;
  if ((drawn != 0) != lineDrawingOn_) {
    lineDrawingOn_ = drawn != 0;
    out_ += lineDrawingOn_ ? lineDrawingSet : asciiSet;
  }
  out_ += drawn != 0 ? drawn : cp437Ascii(code);
  return 1;
}

std::uint8_t TerminalDisplay::colours(const Shown& cell) {
  // Reverse colours for the drawn cursor: foreground and background swap, bright kept.
  if (!cell.overlay) return cell.attr;
  return static_cast<std::uint8_t>(((cell.attr & 0x07) << 4) | ((cell.attr >> 4) & 0x07) |
                                   (cell.attr & 0x08));
}

void TerminalDisplay::present(const Screen& screen, bool force) {
  presentRows(screen, force, allRows);
}

void TerminalDisplay::presentRows(const Screen& screen, bool force, RowSet changed) {
  // Kept also when this call is skipped: the next composition compares these rows.
  pending_ |= changed;
  lastScreen_ = &screen;
  const Time now = now_();
  // Too soon: skipped; callers present at every pass of every wait, so the next call
  // (or a forced one) shows it.
  if (!force && presentedOnce_ && now - last_ < minPresentInterval) return;
  // The terminal has not taken the last picture yet: this one is dropped, and the one
  // composed once it has shows everything that changed meanwhile.
  if (!port_.flush()) {
    owed_ = true;
    return;
  }
  owed_ = false;
  last_ = now;
  presentedOnce_ = true;
  out_.clear();
  writeStartAttribute_.store(attribute_);
  compose(screen, now);
  if (!out_.empty()) port_.write(out_);
}

void TerminalDisplay::bell() {
  // In order with the output: the cells written before the bell go out first; while the
  // terminal is behind, it rings with the next picture.
  pending_ = allRows;  // the console's copy changed without a presentation
  if (!lastScreen_ || !port_.flush()) {
    bellOwed_ = true;
    owed_ = lastScreen_ != nullptr;
    return;
  }
  owed_ = false;
  last_ = now_();
  out_.clear();
  writeStartAttribute_.store(attribute_);
  compose(*lastScreen_, last_);
  out_ += '\a';
  port_.write(out_);
}

std::optional<TerminalDisplay::Time> TerminalDisplay::due() const {
  const Time::rep resized = resizedAt_.load();
  if (resized == 0) return std::nullopt;
  return Time(Time::duration(resized)) + resizeSettle;
}

void TerminalDisplay::catchUp() {
  if (!lastScreen_) return;
  const std::optional<Time> redrawAt = due();
  if (owed_ || (redrawAt && now_() >= *redrawAt)) presentRows(*lastScreen_, true, 0);
}

void TerminalDisplay::compose(const Screen& screen, Time now) {
  lastScreen_ = &screen;
  // A resize's redraw once the resizes have paused (one that comes meanwhile keeps it owed).
  Time::rep resized = resizedAt_.load();
  if (resized != 0 && now >= Time(Time::duration(resized)) + resizeSettle &&
      resizedAt_.compare_exchange_strong(resized, 0))
    redraw_.store(true);
  if (redraw_.exchange(false)) {
    redrawAll();
    composedValid_ = false;
  }
  // The drawn cursor changes cells that the screen does not: no row is skipped then.
  const bool skipSame = composedValid_ && cursorControl_ != CursorControl::drawn;
  const std::size_t before = out_.size();
  if (!composedValid_) usedRows_ = 0;
  for (int row = 1; row <= visibleRows_; ++row) {
    const auto first = static_cast<std::size_t>(row - 1) * screenCols;
    static_assert(sizeof(Cell) == 2 && std::has_unique_object_representations_v<Cell>,
                  "cells compare as bytes");
    // A row the caller did not name is as it was composed, unread.
    const bool same = composedValid_ && (!(pending_ & rowBit(row)) ||
                                         std::memcmp(&screen.cells[first], &composed_[first],
                                                     screenCols * sizeof(Cell)) == 0);
    if (!same && composedValid_)
      std::copy_n(&screen.cells[first], screenCols, &composed_[first]);
    if (!same) {
      // Whether the row holds text is known again from the row itself, now in the cache:
      // the rows that did not change are not read for the exit row.
      const auto text = std::find_if(&screen.cells[first], &screen.cells[first] + visibleCols_,
                                     [](const Cell& c) { return !blank(c.code); });
      usedRows_ = text != &screen.cells[first] + visibleCols_ ? usedRows_ | rowBit(row) : usedRows_ & ~rowBit(row);
    }
    if (!same || !skipSame) drawRow(screen, row);
  }
  if (!composedValid_) composed_ = screen.cells;
  composedValid_ = true;
  pending_ = 0;
  // Every presentation ends in the ASCII set: whatever comes next (a restore, a rewrite
  // after a signal) begins from it.
  if (std::exchange(lineDrawingOn_, false)) out_ += asciiSet;
  const bool drewCells = out_.size() != before;
  if (drewCells) cursorRowShown_ = 0;  // drawing moved the terminal's cursor
  placeCursor(screen);
  if (bellOwed_) {
    out_ += '\a';
    bellOwed_ = false;
  }

  int lastUsed = std::bit_width(usedRows_);  // the highest row with text
  if (visibleRows_ < screenRows || visibleCols_ < screenCols)
    lastUsed = std::min(size_.rows, screenRows + 1);  // the notice's row
  terminalRows_.store(size_.rows);
  exitRow_.store(lastUsed + 1);
}

void TerminalDisplay::redrawAll() {
  size_ = port_.size();
  if (size_.rows <= 0 || size_.cols <= 0) size_ = TerminalSize{};
  const bool small = size_.rows < screenRows || size_.cols < screenCols;
  const int noticeRow = small ? std::min(size_.rows, screenRows + 1) : 0;
  visibleRows_ = small ? std::min(screenRows, noticeRow - 1) : screenRows;
  visibleCols_ = std::min(screenCols, size_.cols);

  out_ += resetAndClear;
  attribute_ = -1;
  realCursor_ = RealCursor::unknown;
  cursorRowShown_ = 0;
  shown_.fill(Shown{});
  if (small) {
    std::string notice = "Terminal ";
    appendNumber(notice, size_.cols);
    notice += 'x';
    appendNumber(notice, size_.rows);
    notice += " is too small: Tolvane needs 80x25";
    // Stop short of the last column so the terminal never wraps or scrolls.
    notice.resize(std::min<std::size_t>(notice.size(), static_cast<std::size_t>(size_.cols - 1)));
    moveTo(noticeRow, 1);
    out_ += notice;
  }
}

TerminalDisplay::Shown TerminalDisplay::wanted(const Screen& screen, int row, int col) const {
  const Cell& cell = screen.at(row, col);
  const bool overlay = cursorControl_ == CursorControl::drawn &&
                       screen.cursor == CursorShape::lowerHalf && row == screen.cursorRow &&
                       col == std::min(screen.cursorCol, screenCols);
  return {cell.code, cell.attr, overlay, true};
}

void TerminalDisplay::drawRow(const Screen& screen, int row) {
  auto shown = [&](int col) -> Shown& { return shown_[(row - 1) * screenCols + (col - 1)]; };
  int col = 1;
  while (col <= visibleCols_) {
    if (shown(col) == wanted(screen, row, col)) {
      ++col;
      continue;
    }
    moveTo(row, col);
    // Draw this run; an unchanged gap before the next change is drawn again when that
    // costs fewer bytes than a cursor move.
    for (;;) {
      const Shown cell = wanted(screen, row, col);
      setAttribute(colours(cell));
      putGlyph(cell.code);
      shown(col) = cell;
      int next = col + 1;
      std::size_t gapBytes = 0;
      bool sameColours = true;
      while (next <= visibleCols_ && shown(next) == wanted(screen, row, next)) {
        gapBytes += glyphBytes(shown(next).code);
        sameColours = sameColours && colours(shown(next)) == attribute_;
        ++next;
      }
      if (next > visibleCols_) return;
      const auto moveBytes = static_cast<std::size_t>(4 + digitCount(row) + digitCount(next));
      if (!sameColours || gapBytes > moveBytes) {
        col = next;
        break;
      }
      for (int gap = col + 1; gap < next; ++gap)
        putGlyph(shown(gap).code);
      col = next;
    }
  }
}

void TerminalDisplay::setAttribute(std::uint8_t attr) {
  if (attribute_ == attr) return;
  attribute_ = attr;
  char bytes[colourBytesCapacity];
  out_.append(bytes, colourBytes(attr, bytes));
}

std::size_t TerminalDisplay::rewritePrefix(char* buffer, std::size_t capacity) const {
  char bytes[1 + asciiSet.size() + colourBytesCapacity];
  bytes[0] = cancelSequence;
  std::size_t len = 1;
  if (charset_ == Charset::lineDrawing) len += asciiSet.copy(bytes + len, asciiSet.size());
  if (const int attr = writeStartAttribute_.load(); attr >= 0)
    len += colourBytes(static_cast<std::uint8_t>(attr), bytes + 1);
  len = std::min(len, capacity);
  std::copy(bytes, bytes + len, buffer);
  return len;
}

void TerminalDisplay::moveTo(int row, int col) {
  out_ += "\x1b[";
  appendNumber(out_, row);
  if (col != 1) {
    out_ += ';';
    appendNumber(out_, col);
  }
  out_ += 'H';
}

void TerminalDisplay::placeCursor(const Screen& screen) {
  const int row = screen.cursorRow;
  const int col = std::min(screen.cursorCol, screenCols);  // column 81 shows in column 80
  const bool insert = screen.cursor == CursorShape::lowerHalf;
  // Where insert mode is drawn into the cell, the terminal's own cursor would hide it.
  const bool shown = (screen.cursor == CursorShape::underline ||
                      (insert && cursorControl_ != CursorControl::drawn)) &&
                     row >= 1 && row <= visibleRows_ && col >= 1 && col <= visibleCols_;
  if (shown) {
    if (row != cursorRowShown_ || col != cursorColShown_) {
      moveTo(row, col);
      cursorRowShown_ = row;
      cursorColShown_ = col;
    }
    const RealCursor wantedCursor = insert ? RealCursor::block : RealCursor::underline;
    if (realCursor_ != wantedCursor) {
      const CursorShapes& shapes = shapesOf(cursorControl_);
      out_ += insert ? shapes.block : shapes.underline;
      if (realCursor_ == RealCursor::hidden || realCursor_ == RealCursor::unknown)
        out_ += showCursor;
      realCursor_ = wantedCursor;
    }
    return;
  }
  if (realCursor_ != RealCursor::hidden) {
    out_ += hideCursor;
    realCursor_ = RealCursor::hidden;
  }
}

std::size_t restoreBytes(int exitRow, int terminalRows, char* buffer, std::size_t capacity,
                         CursorControl cursorControl, bool keyProtocol, Charset charset) {
  std::size_t len = 0;
  auto put = [&](std::string_view s) {
    for (char c : s)
      if (len < capacity) buffer[len++] = c;
  };
  auto putNumber = [&](int n) {
    char digits[11];
    put(std::string_view(digits, static_cast<std::size_t>(formatDecimal(n, digits))));
  };
  if (keyProtocol) put(keyProtocolPop);
  if (charset == Charset::lineDrawing) put(asciiSet);  // a write cut off may have left it
  put(defaultColours);
  put(shapesOf(cursorControl).reset);
  put(showCursor);
  if (exitRow > 0 && terminalRows > 0) {
    put("\x1b[");
    putNumber(std::min(exitRow, terminalRows));
    put("H");
    if (exitRow > terminalRows) put("\r\n");
  }
  return len;
}

}  // namespace tolvane
