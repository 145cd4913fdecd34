// SPDX-License-Identifier: GPL-2.0-or-later
// Presents the console's 80x25 cells on a VT/xterm terminal at its top left: each byte as
// its code page 437 glyph in UTF-8, only the cells changed since the last presentation, one
// cursor move per changed run, colours only when they change, all in one write. At most
// about 60 presentations a second unless forced. While the port still holds bytes of an
// earlier presentation, nothing new is composed: the pictures in between are dropped and
// the newest goes out once the terminal has taken the rest (catchUp()). A burst of
// resizes gives one redraw, once the resizes have paused. The cursor is hidden except in the line
// editor: the terminal's own cursor, an underline in overwrite mode and a block in insert
// mode, so the character under it stays visible. A terminal smaller than 80x25 shows what
// fits and a one-line notice on its last row.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/host.h"
#include "console/steady_now.h"

namespace tolvane {

// How a terminal is told the cursor's shape. Known from TERM: the Linux console has its own
// sequence (and would print the "q" of xterm's); the old DEC terminals and plain ANSI ones
// have none, so insert mode is drawn there (the cell in reverse colours, its character
// kept); every other terminal (xterm and its kin, rxvt, VTE, tmux, the Linux framebuffer
// emulators) takes DECSCUSR.
enum class CursorControl { decscusr, linuxConsole, drawn };
CursorControl cursorControlFor(const char* term);

// What the terminal can show: UTF-8, or (where the locale is not UTF-8) ASCII with the
// VT100 line-drawing set for the lines and blocks, or plain ASCII pictures.
enum class Charset { utf8, lineDrawing, ascii };
// From the locale's character set (`utf8Locale`) and TERM: a dumb terminal has no
// line-drawing set.
Charset charsetFor(const char* term, bool utf8Locale);
// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, by nl_langinfo(CODESET);
// the program's own locale is left as it was.
bool localeIsUtf8();

struct TerminalSize {
  int rows = screenRows;
  int cols = screenCols;
};

// Where the display's bytes go and how big the terminal is.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  // Hands over one presentation's bytes. A port may send what the terminal takes now and
  // keep the rest for flush(), so that a terminal that reads slowly never holds the caller.
  virtual void write(std::string_view bytes) = 0;
  // Sends what write() kept; true when nothing is kept any more.
  virtual bool flush() { return true; }
  virtual TerminalSize size() = 0;
};

class TerminalDisplay : public Display {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::microseconds minPresentInterval{16667};  // about 60 a second

  explicit TerminalDisplay(TerminalPort& port,
                           std::function<Time()> now = steadyNow,
                           CursorControl cursorControl = CursorControl::decscusr,
                           Charset charset = Charset::utf8);

  CursorControl cursorControl() const { return cursorControl_; }
  Charset charset() const { return charset_; }

  void present(const Screen& screen, bool force) override;
  void presentRows(const Screen& screen, bool force, RowSet changed) override;
  // BEL, in order with the output: what the console wrote before it is presented first.
  void bell() override;

  // A window being resized sends resizes this close together; its redraw waits until
  // they pause.
  static constexpr std::chrono::milliseconds resizeSettle{80};

  // Everything is drawn again at the next presentation (after a stop); async-signal-safe.
  void requestRedraw() { redraw_.store(true); }
  // The terminal changed its size: everything is drawn again once no resize has come for
  // resizeSettle. Async-signal-safe.
  void noteResize() { resizedAt_.store(now_ ? now_().time_since_epoch().count() : 0); }
  // When a presentation is owed that no call of the program may come to make (a resize's
  // redraw); empty when none.
  std::optional<Time> due() const;
  // Presents what is owed, if the terminal can take it: the picture deferred while the port
  // held bytes, or a resize's redraw once due. For the waits, which present only when woken.
  void catchUp();

  // Where the cursor goes at exit: the row below the last one used (0: nothing presented
  // yet), and the terminal's height then. Async-signal-safe to read.
  int exitRow() const { return exitRow_.load(); }
  int terminalRows() const { return terminalRows_.load(); }

  // What goes before the bytes of the write under way when a signal handler writes them
  // again whole: CAN (ends a sequence cut off in the middle) and the colours those bytes
  // began from. Into `buffer` without allocating; returns the length. Async-signal-safe.
  std::size_t rewritePrefix(char* buffer, std::size_t capacity) const;

 private:
  struct Shown {
    std::uint8_t code = 0;
    std::uint8_t attr = 0;
    bool overlay = false;  // the drawn insert-mode cursor: this cell in reverse colours
    bool valid = false;
    bool operator==(const Shown&) const = default;
  };

  // Appends to out_ what brings the terminal to `screen`.
  void compose(const Screen& screen, Time now);
  void redrawAll();
  void drawRow(const Screen& screen, int row);
  void setAttribute(std::uint8_t attr);
  // A cell's glyph in the terminal's character set; its bytes' count.
  std::size_t putGlyph(std::uint8_t code);
  std::size_t glyphBytes(std::uint8_t code) const;
  void moveTo(int row, int col);
  void placeCursor(const Screen& screen);
  Shown wanted(const Screen& screen, int row, int col) const;
  static std::uint8_t colours(const Shown& cell);

  TerminalPort& port_;
  std::function<Time()> now_;
  CursorControl cursorControl_;
  Charset charset_;
  bool lineDrawingOn_ = false;  // within a presentation: the line-drawing set is selected
  Time last_{};
  bool presentedOnce_ = false;
  bool bellOwed_ = false;  // a bell before the first presentation
  // The console's screen (the same object at every call); a bell presents it first.
  const Screen* lastScreen_ = nullptr;
  std::atomic<bool> redraw_{true};
  std::atomic<Time::rep> resizedAt_{0};  // the last resize whose redraw is still owed; 0: none
  bool owed_ = false;  // a presentation was deferred while the port held bytes
  std::atomic<int> exitRow_{0};
  std::atomic<int> terminalRows_{screenRows};
  std::atomic<int> writeStartAttribute_{-1};

  TerminalSize size_{};
  int visibleRows_ = screenRows, visibleCols_ = screenCols;
  std::array<Shown, screenRows * screenCols> shown_{};
  // The cells as last composed, and which rows of them hold text (the exit row): most
  // presentations change a few rows or none, and an unchanged row is skipped whole (a row
  // the console did not name is not even compared).
  std::array<Cell, screenRows * screenCols> composed_{};
  bool composedValid_ = false;
  RowSet pending_ = allRows;  // rows that may differ from composed_
  RowSet usedRows_ = 0;       // rows of composed_ with text in the visible columns
  int attribute_ = -1;  // the terminal's current colours; -1 unknown or default
  enum class RealCursor { unknown, hidden, underline, block } realCursor_ = RealCursor::unknown;
  int cursorRowShown_ = 0, cursorColShown_ = 0;
  std::string out_;
};

// The bytes that leave the terminal as the user had it: the keyboard protocol's mode popped
// (when `keyProtocol`), the ASCII set (where the display draws lines), default colours, cursor shape reset (in the terminal's own way) and
// shown, then (when `exitRow` > 0) the cursor to column 1 of that row, scrolling once when
// it lies below the terminal's last row. Writes into `buffer` without allocating (a signal
// handler calls it); returns the length.
std::size_t restoreBytes(int exitRow, int terminalRows, char* buffer, std::size_t capacity,
                         CursorControl cursorControl = CursorControl::decscusr, bool keyProtocol = false,
                         Charset charset = Charset::utf8);
inline constexpr std::size_t restoreBytesCapacity = 64;
inline constexpr std::size_t rewritePrefixCapacity = 16;

}  // namespace tolvane
