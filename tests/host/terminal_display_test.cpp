// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/terminal_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>


#include "host/terminal/cp437.h"
#include "support/vterm_harness.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::VirtualTerminal;

// Keeps one entry for each write call, so a test can count writes as well as read their bytes;
// joining them at once would hide a frame split in two.
struct RecordingPort : TerminalPort {
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  TerminalSize size() override { return size_; }
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  TerminalSize size_{};
};

// The display is declared after the port and the clock value because members are built in this
// order, and it takes both. Its clock reads `now` at each call, so moving `now` is enough to let
// time pass.
struct TerminalDisplayTest : ::testing::Test {
  RecordingPort port;
  TerminalDisplay::Time now{};
  TerminalDisplay display{port, [this] { return now; }};
  Screen screen;

  // Presents later than the rate limit and returns what that one write carried.
  std::string presentLater(bool force = false) {
    // 20 ms is past the limit: the rate test below sees a change skipped after 5 ms and written
    // after 17 ms.
    now += 20ms;
    const std::size_t before = port.writes.size();
    display.present(screen, force);
    return port.writes.size() == before ? std::string() : port.writes.back();
  }
};

// Our own sequences: CSI with digits, ';', '?', a space, then a final letter.
// Anything else that starts with ESC is kept, so the check below catches it.
std::string withoutOwnSequences(const std::string& out) {
  std::string kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';' || out[j] == '?')) ++j;
      // A space is accepted only directly before 'q', the form that sets the cursor shape. Any
      // other space ends the scan at a non-letter, so the sequence is kept.
      if (j + 1 < out.size() && out[j] == ' ' && out[j + 1] == 'q') ++j;
      if (j < out.size() && std::isalpha(static_cast<unsigned char>(out[j]))) {
        // Stops on the final letter, which the loop's own step then passes: of "\x1b[10;5HA" only
        // "A" is kept.
        i = j;
        continue;
      }
    }
    kept += out[i];
  }
  return kept;
}

// True when `s` is valid UTF-8 without C0 or C1 controls (BEL excepted when allowed).
bool cleanUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
    // stray continuation byte.
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int j = 1; j < len; ++j) {
      const auto c = static_cast<unsigned char>(s[i + j]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Tests the decoded character, not the bytes, so a C1 control written as two bytes is found
    // too: C2 9B decodes to 0x9B.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
    i += len;
  }
  return true;
}

// The 256 codes fill rows 1 to 3 and the first 16 cells of row 4; code 255 lands in row 4, column
// 16.
TEST_F(TerminalDisplayTest, EveryByteIsDrawnAsItsGlyphAndNoControlReachesTheTerminal) {
  for (int code = 0; code < 256; ++code)
    screen.at(1 + code / screenCols, 1 + code % screenCols).code = static_cast<std::uint8_t>(code);
  display.present(screen, false);
  ASSERT_EQ(port.writes.size(), 1u);
  const std::string out = port.writes[0];
  EXPECT_TRUE(cleanUtf8(withoutOwnSequences(out))) << ::testing::PrintToString(out);

  VirtualTerminal term;
  term.feed(out);
  for (int code = 0; code < 256; ++code) {
    const int row = 1 + code / screenCols, col = 1 + code % screenCols;
    EXPECT_EQ(term.cell(row, col), cp437Glyph(static_cast<std::uint8_t>(code))) << code;
    EXPECT_EQ(term.foreground(row, col), 7);
    EXPECT_EQ(term.background(row, col), 0);
  }
  EXPECT_FALSE(term.cursorVisible());
  EXPECT_FALSE(term.usedAltScreen());
}

TEST_F(TerminalDisplayTest, ASmallChangeWritesOnlyTheChangedCellsInOneWrite) {
  display.present(screen, false);
  screen.at(10, 5).code = 'A';
  screen.at(10, 7).code = 'B';     // a one-cell gap is cheaper drawn than jumped
  screen.at(20, 70).code = 15;
  screen.at(20, 71).attr = 0x1E;   // yellow on blue
  // Column 6 is unchanged but sent as a space, sparing a second jump. Column 71 follows column 70
  // directly, so it needs only its colours: attribute 0x1E is background 1 (44) and foreground 14
  // (93).
  EXPECT_EQ(presentLater(), "\x1b[10;5HA B\x1b[20;70H\xE2\x98\xBC\x1b[93;44m ");
  EXPECT_EQ(presentLater(), "") << "nothing changed, nothing written";

  screen.at(10, 7).code = ' ';
  // The colours are sent again because the previous write left the terminal at yellow on blue; the
  // display must remember this across writes.
  EXPECT_EQ(presentLater(), "\x1b[10;7H\x1b[37;40m ");
}

TEST_F(TerminalDisplayTest, PresentsAtMostAboutSixtyTimesASecondUnlessForced) {
  display.present(screen, false);
  const auto writes = port.writes.size();
  screen.at(1, 1).code = 'x';
  now += 5ms;
  display.present(screen, false);
  EXPECT_EQ(port.writes.size(), writes) << "too soon";
  // Now 17 ms after the last write. The skipped call must not have restarted the wait or marked
  // the change as drawn.
  now += 12ms;
  display.present(screen, false);
  EXPECT_EQ(port.writes.size(), writes + 1) << "the skipped change goes out at the next call";
  screen.at(1, 2).code = 'y';
  now += 1ms;
  display.present(screen, true);
  EXPECT_EQ(port.writes.size(), writes + 2) << "forced";
}

TEST_F(TerminalDisplayTest, RowsNamedAsChangedAreComparedAlsoAfterASkippedPresentation) {
  display.present(screen, false);
  screen.at(3, 1).code = 'x';
  now += 1ms;
  display.presentRows(screen, false, rowBit(3));  // too soon: skipped
  screen.at(4, 1).code = 'y';
  now += 20ms;
  display.presentRows(screen, false, rowBit(4));
  // Row 3 goes out although this call names only row 4: a skipped call's rows must stay pending,
  // or their changes would be lost.
  EXPECT_EQ(port.writes.back(), "\x1b[3Hx\x1b[4Hy");

  // A row not named is taken as unchanged; the bell, which is not told, compares them all.
  const auto writes = port.writes.size();
  screen.at(5, 1).code = 'z';
  now += 20ms;
  // Forcing lifts only the rate limit, not the choice of rows, so with no row named nothing is
  // written.
  display.presentRows(screen, true, 0);
  EXPECT_EQ(port.writes.size(), writes);
  display.bell();
  EXPECT_EQ(port.writes.back(), "\x1b[5Hz\a");
}

TEST_F(TerminalDisplayTest, TheEditorCursorIsTheTerminalsUnderlineOrBlockAndHiddenOtherwise) {
  VirtualTerminal term;
  screen.at(5, 3).code = 'q';
  screen.cursorRow = 5;
  screen.cursorCol = 3;
  screen.cursor = CursorShape::underline;
  display.present(screen, false);
  term.feed(port.all());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorShape(), 2);
  EXPECT_EQ(term.cursorRow(), 5);
  EXPECT_EQ(term.cursorCol(), 3);

  // Insert mode: a block, and the character under it is still there to see.
  screen.cursor = CursorShape::lowerHalf;
  term.feed(presentLater());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorShape(), 1);
  EXPECT_EQ(term.cell(5, 3), U'q');
  EXPECT_EQ(term.foreground(5, 3), 7);

  screen.cursorCol = 81;  // past the last column: shown in column 80
  term.feed(presentLater());
  EXPECT_EQ(term.cursorCol(), 80);
  EXPECT_EQ(term.cell(5, 80), U' ');

  screen.cursor = CursorShape::underline;
  term.feed(presentLater());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorShape(), 2);

  // Cells drawn elsewhere while the cursor stands still (a prompt's echo, the time shown):
  // the terminal's cursor is put back where it stands, not left after the last cell drawn.
  screen.cursorCol = 3;
  term.feed(presentLater());
  screen.at(12, 40).code = 'x';
  term.feed(presentLater());
  EXPECT_EQ(term.cell(12, 40), U'x');
  EXPECT_EQ(term.cursorRow(), 5);
  EXPECT_EQ(term.cursorCol(), 3);

  screen.cursor = CursorShape::hidden;
  term.feed(presentLater());
  EXPECT_FALSE(term.cursorVisible());
}

TEST(TerminalCursor, EachTerminalIsToldTheShapesInItsOwnWay) {
  const struct {
    const char* term;
    CursorControl control;
  } cases[] = {
      {"xterm-256color", CursorControl::decscusr}, {"rxvt-unicode", CursorControl::decscusr},
      {"screen", CursorControl::decscusr},         {"tmux-256color", CursorControl::decscusr},
      {nullptr, CursorControl::decscusr},          {"linux", CursorControl::linuxConsole},
      {"vt100", CursorControl::drawn},             {"vt220", CursorControl::drawn},
      {"ansi", CursorControl::drawn},              {"dumb", CursorControl::drawn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cursorControlFor(c.term), c.control) << (c.term ? c.term : "(unset)");

  // The Linux console's own sequence; no DECSCUSR there, not even to reset the shape.
  RecordingPort port;
  // This clock stands still, so the second presentation gets through only because it is forced.
  TerminalDisplay console(port, [] { return TerminalDisplay::Time{}; }, CursorControl::linuxConsole);
  Screen screen;
  screen.cursor = CursorShape::underline;
  console.present(screen, true);
  screen.cursor = CursorShape::lowerHalf;
  console.present(screen, true);
  EXPECT_NE(port.all().find("\x1b[?2c"), std::string::npos);
  EXPECT_NE(port.all().find("\x1b[?4c"), std::string::npos);
  EXPECT_EQ(port.all().find(" q"), std::string::npos);
  char buffer[restoreBytesCapacity];
  // Exit row 0 asks for no cursor move, so the bytes end after colours, shape and visibility are
  // reset.
  const std::size_t len = restoreBytes(0, 25, buffer, sizeof buffer, CursorControl::linuxConsole);
  EXPECT_EQ(std::string_view(buffer, len), "\x1b[0m\x1b[?0c\x1b[?25h");
}

TEST(TerminalCursor, WithoutShapesInsertModeIsDrawnAsTheCellReversedWithItsCharacter) {
  RecordingPort port;
  TerminalDisplay::Time now{};
  TerminalDisplay vt100(port, [&] { return now; }, CursorControl::drawn);
  VirtualTerminal term;
  Screen screen;
  screen.at(5, 3).code = 'q';
  screen.cursorRow = 5;
  screen.cursorCol = 3;
  screen.cursor = CursorShape::lowerHalf;
  vt100.present(screen, true);
  term.feed(port.all());
  EXPECT_EQ(term.cell(5, 3), U'q');
  // The default 7 on 0 is swapped to 0 on 7, so the character stays readable inside the drawn
  // block.
  EXPECT_EQ(term.foreground(5, 3), 0);
  EXPECT_EQ(term.background(5, 3), 7);
  EXPECT_FALSE(term.cursorVisible()) << "the terminal's cursor would hide the drawn one";
  EXPECT_EQ(port.all().find(" q"), std::string::npos);

  // Overwrite mode shows the terminal's cursor, whatever its shape; the cell is plain again.
  screen.cursor = CursorShape::underline;
  now += 20ms;
  vt100.present(screen, true);
  VirtualTerminal after;
  // Replays everything from the start into a fresh terminal, so the reversed cell must have been
  // drawn over by the second write.
  after.feed(port.all());
  EXPECT_TRUE(after.cursorVisible());
  EXPECT_EQ(after.cell(5, 3), U'q');
  EXPECT_EQ(after.foreground(5, 3), 7);
  EXPECT_EQ(after.background(5, 3), 0);
}

TEST_F(TerminalDisplayTest, TheBellFollowsTheTextWrittenBeforeIt) {
  display.present(screen, false);
  screen.at(1, 1).code = 'x';
  now += 1ms;  // a presentation now would be skipped: the bell must not overtake it
  display.bell();
  EXPECT_EQ(port.writes.back(), "\x1b[1Hx\a");
}

TEST_F(TerminalDisplayTest, ASmallTerminalShowsWhatFitsAndANoticeAndAResizeRedraws) {
  port.size_ = {20, 60};
  // Each row has its own letter, which shows which row landed where: row 1 is 'b', row 19 't', row
  // 25 'z'.
  for (int row = 1; row <= screenRows; ++row)
    for (int col = 1; col <= screenCols; ++col) screen.at(row, col).code = 'a' + (row % 26);
  display.present(screen, false);
  VirtualTerminal small(20, 60);
  small.feed(port.all());
  EXPECT_EQ(small.row(1), std::string(60, 'b'));
  EXPECT_EQ(small.row(19), std::string(60, 't'));
  // The notice takes the terminal's last row, so only 19 rows of the screen show. Nothing may
  // scroll, as that would push row 1 out of sight.
  EXPECT_EQ(small.row(20), "Terminal 60x20 is too small: Tolvane needs 80x25");
  EXPECT_EQ(small.scrolledOff(), 0);

  port.size_ = {30, 100};
  display.requestRedraw();
  const std::string redraw = presentLater();
  VirtualTerminal large(30, 100);
  // The ten stale letters stand where row 1 is drawn and the line break moves the cursor, so the
  // redraw must clear and place its text by itself.
  large.feed(std::string(10, 'z') + "\r\n" + redraw);  // stale text is cleared
  EXPECT_EQ(large.row(1), std::string(80, 'b'));
  EXPECT_EQ(large.row(25), std::string(80, 'z'));
  EXPECT_EQ(large.row(26), "");
  EXPECT_EQ(display.exitRow(), 26);
}

// Row 26 of a 25-row terminal cannot be addressed, so the cursor goes to row 25 and a line break
// scrolls up a free line. Row 3 is reached directly, and row 0 means no move.
TEST(TerminalRestore, BytesPutTheCursorBelowTheLastUsedRow) {
  const struct {
    int exitRow, rows;
    std::string_view bytes;
  } cases[] = {
      {0, 25, "\x1b[0m\x1b[0 q\x1b[?25h"},
      {3, 25, "\x1b[0m\x1b[0 q\x1b[?25h\x1b[3H"},
      {26, 25, "\x1b[0m\x1b[0 q\x1b[?25h\x1b[25H\r\n"},
  };
  for (const auto& c : cases) {
    char buffer[restoreBytesCapacity];
    const std::size_t len = restoreBytes(c.exitRow, c.rows, buffer, sizeof buffer);
    EXPECT_EQ(std::string_view(buffer, len), c.bytes) << c.exitRow;
  }
}

TEST_F(TerminalDisplayTest, TheExitRowIsBelowTheLastRowWithText) {
  screen.at(7, 40).code = 'x';
  display.present(screen, false);
  EXPECT_EQ(display.exitRow(), 8);
  screen.at(25, 1).code = 'y';
  presentLater();
  EXPECT_EQ(display.exitRow(), 26);
  // A row that empties again, named alone, gives the rows above it back.
  screen.at(25, 1).code = ' ';
  // Only row 25 is compared, yet the answer falls back to 8, so the text in row 7 must be
  // remembered from the earlier presentation.
  display.presentRows(screen, true, rowBit(25));
  EXPECT_EQ(display.exitRow(), 8);
  // Code 0 counts as blank just as a space does; with no text left the exit row is 1.
  screen.at(7, 40).code = 0;
  display.presentRows(screen, true, rowBit(7));
  EXPECT_EQ(display.exitRow(), 1);
}

// Too small in one direction only still shows the notice: the shell's prompt goes below it.
TEST_F(TerminalDisplayTest, TheExitRowIsBelowTheNoticeWhenOnlyOneSideIsTooSmall) {
  const struct {
    TerminalSize size;
    int exitRow;
  } cases[] = {{{40, 60}, 27}, {{20, 100}, 21}};
  screen.at(7, 40).code = 'x';
  for (const auto& c : cases) {
    port.size_ = c.size;
    display.requestRedraw();
    presentLater();
    EXPECT_EQ(display.exitRow(), c.exitRow) << c.size.rows << "x" << c.size.cols;
  }
}

// Where the locale is not UTF-8 the display sends only ASCII: the lines and blocks in the
// VT100 line-drawing set where the terminal has one, close ASCII pictures for the rest (the
// sun as *), and the ASCII set again at the end of every presentation.
TEST(TerminalCharset, WithoutUtf8ItDrawsLinesFromTheLineDrawingSetAndTheRestInAscii) {
  const std::uint8_t codes[] = {15, 196, 201, 186, 219, 'A', 130, 241};
  const struct {
    Charset charset;
    std::u32string shown;  // what the emulator shows for `codes`
  } cases[] = {
      {Charset::lineDrawing, U"*\u2500\u250C\u2502\u2592Ae\u00B1"},
      {Charset::ascii, U"*-+|#Ae+"},
  };
  for (const auto& c : cases) {
    RecordingPort port;
    TerminalDisplay display(port, steadyNow, CursorControl::decscusr, c.charset);
    Screen screen;
    for (std::size_t i = 0; i < std::size(codes); ++i) screen.at(1, static_cast<int>(i) + 1).code = codes[i];
    screen.at(2, 1).code = 'x';
    display.present(screen, true);
    const std::string out = port.all();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    VirtualTerminal term;
    term.feed(out);
    for (std::size_t i = 0; i < std::size(codes); ++i)
      EXPECT_EQ(term.cell(1, static_cast<int>(i) + 1), c.shown[i]) << static_cast<int>(c.charset) << " code " << int(codes[i]);
    EXPECT_EQ(term.cell(2, 1), U'x') << "the line-drawing set was left selected";
    EXPECT_EQ(out.rfind("\x1b(0") == std::string::npos, c.charset == Charset::ascii);
  }
  EXPECT_EQ(charsetFor("xterm", true), Charset::utf8);
  EXPECT_EQ(charsetFor("xterm", false), Charset::lineDrawing);
  EXPECT_EQ(charsetFor("dumb", false), Charset::ascii);
}

// A terminal that takes `room` bytes and then nothing until given more.
struct SlowPort : TerminalPort {
  void write(std::string_view bytes) override {
    held += bytes;
    flush();
  }
  bool flush() override {
    const std::size_t n = std::min(room, held.size());
    taken += held.substr(0, n);
    held.erase(0, n);
    room -= n;
    return held.empty();
  }
  TerminalSize size() override { return {}; }
  std::size_t room = SIZE_MAX;
  std::string held, taken;
};

// While the terminal has not taken a picture, the pictures after it are dropped: once it
// takes bytes again it gets the rest of that one and then only the newest, with a bell rung
// meanwhile after it.
TEST(TerminalBehind, OnlyTheNewestPictureFollowsWhatTheTerminalHadNotTaken) {
  SlowPort port;
  TerminalDisplay::Time now{};
  TerminalDisplay display(port, [&] { return now; });
  Screen screen;
  display.present(screen, true);
  port.room = 5;
  for (int col = 1; col <= 40; ++col) screen.at(3, col).code = 'b';
  display.present(screen, true);
  ASSERT_FALSE(port.held.empty());
  port.room = 0;
  screen.at(5, 5).code = 'c';  // a picture the terminal never gets
  now += 20ms;
  display.present(screen, true);
  screen.at(5, 5).code = 'd';
  display.bell();
  now += 20ms;
  display.present(screen, true);
  const std::size_t takenWhileFull = port.taken.size();
  port.room = SIZE_MAX;
  display.catchUp();  // as a wait does when the terminal takes output again
  EXPECT_EQ(port.taken.find('c', takenWhileFull), std::string::npos) << "a dropped picture was sent";
  EXPECT_TRUE(port.held.empty());
  EXPECT_EQ(port.taken.back(), '\a') << "the bell rings after the picture written before it";
  VirtualTerminal term;
  term.feed(port.taken);
  EXPECT_EQ(term.row(3), std::string(40, 'b'));
  EXPECT_EQ(term.cell(5, 5), U'd');
  EXPECT_EQ(term.bells(), 1);
}

// Resizes 40 ms apart get one redraw, once they have paused for the settle time; the wait
// that presents nothing of its own is told when.
TEST(TerminalBehind, ABurstOfResizesGetsOneRedrawOnceItPauses) {
  RecordingPort port;
  TerminalDisplay::Time now{};
  TerminalDisplay display(port, [&] { return now; });
  Screen screen;
  display.present(screen, true);
  auto redraws = [&] {
    int n = 0;
    for (const auto& w : port.writes) n += w.find("\x1b[2J") != std::string::npos;
    return n;
  };
  EXPECT_FALSE(display.due());
  for (int i = 0; i < 15; ++i) {
    display.noteResize();
    now += 20ms;
    display.present(screen, true);
    now += 20ms;
    display.present(screen, true);
  }
  EXPECT_EQ(redraws(), 1) << "only the first presentation draws everything";
  ASSERT_TRUE(display.due());
  EXPECT_EQ(*display.due(), now - 40ms + TerminalDisplay::resizeSettle);
  now = *display.due() - 1ms;
  display.catchUp();
  EXPECT_EQ(redraws(), 1) << "redrawn before the resizes paused";
  now += 1ms;
  display.catchUp();
  EXPECT_EQ(redraws(), 2);
  EXPECT_FALSE(display.due());
  now += 20ms;
  display.present(screen, true);
  EXPECT_EQ(redraws(), 2);
}

}  // namespace
}  // namespace tolvane
