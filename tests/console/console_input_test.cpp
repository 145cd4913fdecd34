// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console/console.h"
#include "console/fatal_error.h"
#include "host/virtual_host.h"
#include "support/key_script.h"

namespace tolvane {
namespace {

using testing::keyScript;
using testing::Typist;

// Exercises the line editor, key reading and the display protocol by scripting keystrokes and
// checking the answer, the screen rows and the cursor afterwards. Short scripts are pushed into
// the keyboard buffer before the console call that reads them; longer ones go through a Typist.
// Most tests use a ready-made virtual machine, while those that watch what the display receives
// build a Runtime around a recording or checking display of their own. The push must succeed for
// each key, so a script that overflows the buffer fails at once instead of losing its end.
void typeAhead(Runtime& rt, std::string_view script) {
  for (const Keystroke& key : keyScript(script)) ASSERT_TRUE(rt.keyboard.push(key)) << script;
}

// On a blank row find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole text is
// erased and the result is empty.
std::string trimmed(const Console& console, int row) {
  std::string text = console.screen().rowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The third argument of inputValue() adds "? " after the prompt, which is why a prompt ending in a
// question mark shows two. An empty answer counts as 0, and blanks inside a number are skipped, so
// "1 2" reads as 12. In the last case Home and Del remove the minus sign, leaving &HFF, which is
// 255.
TEST(ConsoleInput, NumberAnswersAddTheQuestionMarkAndEndTheLine) {
  const struct {
    const char* keys;
    float value;
    const char* shown;
  } cases[] = {
      {"{Enter}", 0.0f, "1)easy, 2)normal??"},
      {" 2 {Enter}", 2.0f, "1)easy, 2)normal??  2"},
      {"1 2{Enter}", 12.0f, "1)easy, 2)normal?? 1 2"},
      {"x{BS}-&HFF{Home}{Del}{Enter}", 255.0f, "1)easy, 2)normal?? &HFF"},
  };
  for (const auto& c : cases) {
    VirtualMachine vm;
    Console& console = vm.rt.console;
    console.clearScreen();
    console.locate(3, 1);
    typeAhead(vm.rt, c.keys);
    // Starts at a value no case expects, so the empty answer must really store its 0.
    float value = -1;
    console.inputValue("1)easy, 2)normal?", value, true, false);
    EXPECT_EQ(value, c.value) << c.keys;
    EXPECT_EQ(trimmed(console, 3), c.shown) << c.keys;
    EXPECT_EQ(console.row(), 4);
    EXPECT_EQ(console.column(), 1);
    EXPECT_EQ(console.screen().cursor, CursorShape::hidden);
  }
}

// The three refusals have different causes: no number, two values where one is wanted, and 1e50,
// which is beyond the range of a float. The caller's variable gets just the accepted 7.
TEST(ConsoleInput, RefusedAnswersBringRedoFromStartWithAnEmptyRowAbove) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.clearScreen();
  typeAhead(vm.rt, "abc{Enter}1,2{Enter}1e50{Enter}7{Enter}");
  float value = -1;
  console.inputValue("N", value, true, false);
  EXPECT_EQ(value, 7.0f);
  // Each refused try takes three rows: the answer, an empty row and the message. The prompts
  // therefore stand on rows 1, 4, 7 and 10, and the cursor ends on row 11.
  const std::vector<std::string> rows = {
      "N? abc", "", "Redo from start", "N? 1,2", "", "Redo from start",
      "N? 1e50", "", "Redo from start", "N? 7",   "",
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(trimmed(console, static_cast<int>(i) + 1), rows[i]) << "row " << i + 1;
  EXPECT_EQ(console.row(), 11);
  EXPECT_EQ(console.column(), 1);
}

TEST(ConsoleInput, StringAnswersAndTheAcceptCheck) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  std::string name;
  // The accept check sees the parsed answer; returning false asks again just as a malformed answer
  // does.
  const auto noQuote = [](const std::string& s) { return s.find('"') == s.npos; };

  typeAhead(vm.rt, "  Ann  {Enter}");
  console.inputValue("Name: ", name, true, false);
  EXPECT_EQ(name, "Ann");

  // Quotes protect the comma and are not part of the stored answer. Without them the same text
  // counts as two values and is refused, as the next block shows.
  typeAhead(vm.rt, "\"Ann, Bo\"{Enter}");
  console.inputValue("Name: ", name, false, false);
  EXPECT_EQ(name, "Ann, Bo");

  // Clearing puts the cursor on row 1, which the row numbers below rely on. The first answer fails
  // on its comma, the second on the accept check, and each takes three rows.
  console.clearScreen();
  typeAhead(vm.rt, "Ann, Bo{Enter}A\"B{Enter}Bo{Enter}");
  console.inputValue("Name: ", name, true, false, noQuote);
  EXPECT_EQ(name, "Bo");
  EXPECT_EQ(trimmed(console, 1), "Name: ? Ann, Bo");
  EXPECT_EQ(trimmed(console, 3), "Redo from start");
  EXPECT_EQ(trimmed(console, 4), "Name: ? A\"B");
  EXPECT_EQ(trimmed(console, 6), "Redo from start");
  EXPECT_EQ(trimmed(console, 7), "Name: ? Bo");
}

TEST(ConsoleInput, TheNewlineGoesBelowTheEditingPositionOrStaysWithKeepLine) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.clearScreen();
  // The answer wraps after five characters; Home takes the editing position back to the
  // first row, so the newline lands on the answer's second row.
  typeAhead(vm.rt, "0123456789{Home}{Enter}");
  std::string text;
  // The prompt fills columns 1 to 75, so "01234" ends row 1 and "56789" starts row 2. The cursor
  // ends on row 2 over the second half, and that text must survive.
  console.inputValue(std::string(75, 'p'), text, false, false);
  EXPECT_EQ(text, "0123456789");
  EXPECT_EQ(trimmed(console, 2), "56789");
  EXPECT_EQ(console.row(), 2);
  EXPECT_EQ(console.column(), 1);

  console.locate(10, 1);
  // With keepLine the cursor goes behind the answer, not to the editing position: the prompt takes
  // columns 1 and 2, "42" columns 3 and 4, so it ends in column 5 although two Lefts had taken it
  // back to 3.
  typeAhead(vm.rt, "42{Left}{Left}{Enter}");
  float value = 0;
  console.inputValue("? ", value, false, true);
  EXPECT_EQ(value, 42.0f);
  EXPECT_EQ(console.row(), 10);
  EXPECT_EQ(console.column(), 5);
}

TEST(ConsoleInput, ALineFillingItsRowEndsOneRowDown) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.clearScreen();
  typeAhead(vm.rt, "abcd{Enter}");
  std::string text;
  // 76 columns of prompt and 4 of answer make exactly 80. The full row and the newline together
  // must move down one row, not two.
  console.inputValue(std::string(76, 'p'), text, false, false);
  EXPECT_EQ(trimmed(console, 2), "");
  EXPECT_EQ(console.row(), 2);
  EXPECT_EQ(console.column(), 1);
}

// Case one: 80 columns hold "? " and 78 fives, leaving 22 for the next row; two scrolls take "top"
// from row 23 to 21. Case two: row 25 has room for "? " and 8 fives, then 80 and 12 follow in the
// viewport; three scrolls take "top" to row 20.
TEST(ConsoleInput, ALongLineWrapsAndScrollsTheViewportOnly) {
  const std::string fives(100, '5');
  const struct {
    int row;
    int col;
    std::vector<std::pair<int, std::string>> rows;  // after the line and its newline
  } cases[] = {
      // From row 24 the wrap scrolls once and the newline after Enter once more.
      {24, 1, {{21, "top"}, {22, "? " + fives.substr(0, 78)}, {23, fives.substr(0, 22)},
               {24, ""}}},
      // From row 25 the start stays there; the rest wraps into the viewport like any text.
      {25, 71, {{20, "top"}, {22, fives.substr(0, 80)}, {23, fives.substr(0, 12)}, {24, ""},
                {25, std::string(70, ' ') + "? " + fives.substr(0, 8)}}},
  };
  for (const auto& c : cases) {
    VirtualMachine vm;
    Console& console = vm.rt.console;
    console.clearScreen();
    console.locate(23, 1);
    console.printText("top", false);
    console.locate(c.row, c.col);
    // 101 keystrokes are too many to push ahead in one go, so a Typist supplies them.
    Typist typist(vm.rt.keyboard, fives + "{Enter}");
    std::string text;
    console.inputValue("? ", text, false, false);
    EXPECT_EQ(text, fives);
    for (const auto& [row, shown] : c.rows) EXPECT_EQ(trimmed(console, row), shown) << row;
    EXPECT_EQ(console.row(), 24);
    EXPECT_EQ(console.column(), 1);
  }
}

// The 90 letters with the prompt spill 12 cells onto row 6. Esc drops them, "xy" is typed, Home
// and Ins put z in front, and Del removes the x now under the cursor. Row 6 must be blank again,
// since the shorter line no longer covers it.
TEST(ConsoleInput, EditsRedrawTheLineAndBlankWhatItLost) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  console.clearScreen();
  console.locate(5, 1);
  Typist typist(vm.rt.keyboard, std::string(90, 'a') + "{Esc}xy{Home}{Ins}z{Del}{Enter}");
  std::string text;
  console.inputValue("? ", text, false, false);
  EXPECT_EQ(text, "zy");
  EXPECT_EQ(trimmed(console, 5), "? zy");
  EXPECT_EQ(trimmed(console, 6), "");
}

// Records every change of the visible cursor that reaches the display.
class CursorLog : public Display {
 public:
  using State = std::tuple<CursorShape, int, int>;
  void present(const Screen& screen, bool) override {
    const State now{screen.cursor, screen.cursorRow, screen.cursorCol};
    // Equal states in a row are stored once, so repeated presents do not disturb the expected
    // list. The empty() test must come first because back() needs an element.
    if (states.empty() || states.back() != now) states.push_back(now);
  }
  void bell() override {}
  std::vector<State> states;
};

TEST(ConsoleInput, TheCursorIsShownAtTheEditingPositionOnlyWhileAKeyIsAwaited) {
  Mixer mixer;
  VirtualClock clock(mixer, 0);
  // The virtual machine brings its own display, so the Runtime is put together by hand around this
  // one.
  CursorLog display;
  PosixFileSystem files;
  Runtime rt(clock, display, files, true);
  rt.console.locate(2, 10);
  rt.console.present();
  typeAhead(rt, "ab{Left}{Ins}c{Right}{Enter}");
  std::string text;
  rt.console.inputValue("? ", text, false, false);
  rt.console.present();
  EXPECT_EQ(text, "acb");
  using S = CursorLog::State;
  const auto u = CursorShape::underline, h = CursorShape::lowerHalf;
  // The answer starts in column 12, behind a prompt at 10 and 11. Typing a and b moves to 14, Left
  // goes back to 13, Ins changes the shape in place, c moves to 14, and Right moves to 15 and ends
  // insert mode. Enter hides the cursor on the next row.
  const std::vector<S> expected = {
      S{CursorShape::hidden, 2, 10}, S{u, 2, 12}, S{u, 2, 13}, S{u, 2, 14}, S{u, 2, 13},
      S{h, 2, 13},                   S{h, 2, 14}, S{u, 2, 15}, S{CursorShape::hidden, 3, 1},
  };
  EXPECT_EQ(display.states, expected);
}

// Keeps its own copy of what it was handed, and fails every row that changed without being
// named in `changed`.
class RowCheckingDisplay : public Display {
 public:
  // A plain present names every row, so nothing is compared and the copy is simply renewed.
  void present(const Screen& screen, bool force) override { presentRows(screen, force, allRows); }
  void presentRows(const Screen& screen, bool, RowSet changed) override {
    for (int row = 1; row <= screenRows; ++row) {
      if (changed & rowBit(row)) continue;
      // Cells lie row after row, so row 5 starts at index 4 * 80 = 320.
      const auto first = static_cast<std::size_t>(row - 1) * screenCols;
      EXPECT_TRUE(std::equal(&screen.cells[first], &screen.cells[first] + screenCols, &copy.cells[first]))
          << "row " << row << " changed unnamed";
    }
    // Taken after the comparison; copied earlier, the screen would be compared with itself and no
    // row could fail.
    copy = screen;
    lastChanged = changed;
  }
  void bell() override { ++bells; }
  Screen copy;
  RowSet lastChanged = 0;
  int bells = 0;
};

// Members are built in the order declared, so the mixer must stand before the clock and the clock,
// display and files before the Runtime that receives them.
struct RowCheckedConsole {
  Mixer mixer;
  VirtualClock clock{mixer, 0};
  RowCheckingDisplay display;
  PosixFileSystem files;
  Runtime rt{clock, display, files, true};
};

TEST(ConsoleInput, EveryRowThatChangedIsNamedToTheDisplay) {
  RowCheckedConsole m;
  Console& console = m.rt.console;
  // Every way the console writes cells, in a fixed pseudo-random order, presented at
  // random points: text, scrolling from the last rows, the form feed, direct output, the
  // bell, the line editor (which scrolls too), and presenting the last picture again.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    // A linear congruential generator whose unsigned product wraps modulo 2^32. The upper half is
    // used because the low bits of such a generator repeat after short periods. The result lies in
    // 0 to n - 1, so n must not be 0.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 600; ++step) {
    // Values 8 to 10 fall to the default, so about three steps in eleven present the screen and
    // several writes can pile up between two presents.
    switch (next(11)) {
      case 0:
      case 1:
        console.locate(static_cast<int>(1 + next(25)), static_cast<int>(1 + next(80)));
        console.printText(std::string(1 + next(100), static_cast<char>('a' + next(26))), next(2));
        break;
      case 2:
      case 3: {
        const bool formFeed = next(2);
        if (formFeed) console.writeChar(12);
        else console.clearScreen();
        // The form feed blanks rows 1 to 24 and leaves row 25 alone, while clearScreen() blanks
        // all 25; the loop's bound follows that difference.
        for (int row = 1; row <= (formFeed ? viewportLastRow : screenRows); ++row)
          ASSERT_EQ(console.screen().rowText(row), std::string(screenCols, ' ')) << row;
        break;
      }
      case 4:
        console.locate(static_cast<int>(23 + next(3)), 1);
        console.directOut("x\r\n\ny");
        break;
      case 5: console.writeChar(7); break;
      case 6: {
        console.locate(static_cast<int>(20 + next(5)), static_cast<int>(60 + next(21)));  // wraps
        // At most 11 letters plus Home, z and Enter, so 14 keystrokes. The previous input has
        // consumed its own script, so the buffer starts empty.
        typeAhead(m.rt, std::string(next(12), 'q') + "{Home}z{Enter}");  // within the buffer
        std::string text;
        console.inputValue("? ", text, false, next(2));
        break;
      }
      case 7: console.presentLastShown(); break;
      default:
        console.present(next(2));
        ASSERT_EQ(m.display.copy, console.screen()) << step;
        break;
    }
  }
  // Writes made after the last random present are still pending, so one more is needed before the
  // copies can be compared.
  console.present(true);
  EXPECT_EQ(m.display.copy, console.screen());
  EXPECT_GT(m.display.bells, 0);

  // A frame of the game: the screen cleared and a few figures drawn again. Only the rows
  // that held a figure then or hold one now are named.
  auto frame = [&](int figureRow) {
    console.clearScreen();
    console.locate(figureRow, 10);
    console.printText("1", false);
    console.locate(22, 5);
    console.printText("t", false);
    console.present();
  };
  frame(5);
  frame(6);
  // Row 22 holds the same cells in both frames and is still named, because it was cleared and
  // drawn again. The other 22 rows were cleared too but were blank before and after, so they stay
  // unnamed.
  EXPECT_EQ(m.display.lastChanged, rowBit(5) | rowBit(6) | rowBit(22));
}

TEST(ConsoleInput, RefusedAndMeaninglessKeysRingTheBellAndFunctionKeysDoNot) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  // An answer holds at most 255 characters, so the 256th digit is refused and leaves the text
  // unchanged.
  Typist typist(vm.rt.keyboard, std::string(256, '7') + "{Up}{^G}{F1}{F12}{^J}{Enter}");
  std::string text;
  console.inputValue("", text, false, false);
  EXPECT_EQ(text, std::string(255, '7'));
  EXPECT_EQ(vm.display.bells, 3);
}

TEST(ConsoleInput, CtrlCAndCtrlBreakStopTheProgramFromTheEditor) {
  for (const bool viaCtrlC : {true, false}) {
    VirtualMachine vm;
    Console& console = vm.rt.console;
    // Ins leaves the editor in insert mode with an answer half typed, so the hidden cursor checked
    // below shows that leaving by exception restores it as well.
    typeAhead(vm.rt, "12{Ins}");
    if (viaCtrlC) typeAhead(vm.rt, "{^C}");
    else vm.rt.keyboard.pressBreak();
    float value = 0;
    EXPECT_THROW(console.inputValue("", value, true, false), BreakStop) << viaCtrlC;
    EXPECT_EQ(console.screen().cursor, CursorShape::hidden) << viaCtrlC;
  }
}

TEST(ConsoleInput, ReadKeyGivesOneOrTwoCharactersAndNeverWaits) {
  VirtualMachine vm;
  Console& console = vm.rt.console;
  EXPECT_EQ(console.readKey(), "");
  // A pending break neither throws from readKey() nor shows up among the keys it returns.
  vm.rt.keyboard.pressBreak();
  typeAhead(vm.rt, "a{Left}{E0Left}{F12}{Enter}\xe0");
  vm.rt.keyboard.push({224, 0});
  // Extended keys come as a zero byte and a scan code, so these strings need an explicit length; a
  // plain literal would end at the zero. Both Left keys read the same, and character 224 stays a
  // single character.
  const std::vector<std::string> expected = {
      "a", std::string("\0K", 2), std::string("\0K", 2), std::string("\0\x86", 2), "\r",
      "\xe0", "\xe0", "",
  };
  for (const std::string& key : expected) EXPECT_EQ(console.readKey(), key);
  // The virtual clock has not moved, so none of the calls waited, not even those on an empty
  // buffer.
  EXPECT_EQ(vm.clock.frames(), 0u);
}

TEST(ConsoleInput, WaitKeyEndsAtShiftAloneAndLeavesNothingBehind) {
  VirtualMachine vm;
  std::thread presser([&] {
    while (vm.clock.frames() < 10 * VirtualClock::framesPerStep) std::this_thread::yield();
    // Reports a press without queuing a key, as a modifier alone does, so the wait ends and the
    // buffer stays empty.
    vm.rt.keyboard.notePress();
  });
  vm.rt.console.waitKey();
  presser.join();
  EXPECT_GE(vm.clock.frames(), 10u * VirtualClock::framesPerStep);
  EXPECT_EQ(vm.rt.console.readKey(), "");
}

}  // namespace
}  // namespace tolvane
