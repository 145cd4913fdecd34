// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "support/key_script.h"

namespace tolvane {
namespace {

using testing::keyScript;
using Outcome = LineEditor::Outcome;

// Drives LineEditor with scripted and random keystrokes and checks the line, position, insert mode
// and refusals that result. Key scripts are turned into Keystroke values by keyScript, edit
// presses them one after another into a new editor, and the collected Result is compared as a
// whole with the expected one. Keys that end the line have their own test, since edit treats those
// outcomes as failures. The random run instead keeps one editor for its whole length, so state
// left by earlier keys carries into later ones.
struct Result {
  std::string line;
  // Zero-based, and it may equal the length of the line: typing "abc" leaves it at 3, just past
  // the last character.
  std::size_t position;
  bool insert;
  // Counts refused keystrokes, not characters. With 248 characters typed, a Tab would need eight
  // blanks to reach column 256, past the 255 limit, so none are added and the count rises by one.
  int bells;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << '"' << r.line << "\" at " << r.position << (r.insert ? " insert" : "")
            << ", bells " << r.bells;
}

// Each call starts from an empty line with insert mode off, so a script has to switch the mode on
// itself. The outcome checks use EXPECT because the ASSERT macros need a function returning void;
// a script that ends the line is reported and the remaining keys are still pressed.
Result edit(const std::string& script) {
  LineEditor editor;
  int bells = 0;
  for (const Keystroke& key : keyScript(script)) {
    const Outcome outcome = editor.press(key);
    EXPECT_NE(outcome, Outcome::done) << script;
    EXPECT_NE(outcome, Outcome::breakStop) << script;
    if (outcome == Outcome::refused) ++bells;
  }
  return {editor.line(), editor.position(), editor.insertMode(), bells};
}

// In "abc{Home}{Ins}X{Right}Y", X is inserted to give "Xabc" at 1, Right moves to 2 and ends
// insert mode, and Y then overwrites b, leaving "XaYc" at 3.
TEST(LineEditor, KeySequencesLeaveTheLinePositionAndMode) {
  // A line at its full length. Typing at its end or inserting is refused, but overwriting from
  // Home still works because the length does not grow.
  const std::string x255(255, 'x');
  const struct {
    std::string script;
    Result result;
  } cases[] = {
      // Typing, overwrite and insert.
      {"abc", {"abc", 3, false, 0}},
      {"abc{Left}{Left}X", {"aXc", 2, false, 0}},
      {"abc{Left}{Left}{Ins}X", {"aXbc", 2, true, 0}},
      {"abc{Home}{^R}XY", {"XYabc", 2, true, 0}},
      {"abc{Home}{Ins}X{Right}Y", {"XaYc", 3, false, 0}},
      {"abc{Ins}{Ins}{Home}X", {"Xbc", 1, false, 0}},
      {"{^A}{^D}{^O}{^P}{^Q}{^S}{^V}{^Z}", {"\x01\x04\x0f\x10\x11\x13\x16\x1a", 8, false, 0}},
      {"\xe0\xff", {"\xe0\xff", 2, false, 0}},
      // 127 (Ctrl+Backspace) is a glyph like any other; only 8 deletes.
      {"abc{Left}{Rubout}", {"ab\x7f", 3, false, 0}},
      // Deleting.
      {"abc{BS}", {"ab", 2, false, 0}},
      {"abc{Home}{BS}", {"abc", 0, false, 0}},
      {"abc{Home}{Del}", {"bc", 0, false, 0}},
      {"abc{Del}", {"abc", 3, false, 0}},
      {"abc{Ins}{Left}{Ins}{BS}{Del}", {"a", 1, true, 0}},
      {"abcdef{Left}{Left}{Left}{^End}", {"abc", 3, false, 0}},
      {"abcdef{Home}{Ins}{Right}{^E}", {"a", 1, false, 0}},
      {"abc{Ins}{Esc}", {"", 0, false, 0}},
      {"abc{Left}{^U}z", {"z", 1, false, 0}},
      // Moving.
      {"abc{Home}", {"abc", 0, false, 0}},
      {"abc{Home}{End}", {"abc", 3, false, 0}},
      {"abc{^K}{Right}", {"abc", 1, false, 0}},
      {"abc{^K}{^N}", {"abc", 3, false, 0}},
      {"abc{Left}{Left}{Left}{Left}{Right}", {"abc", 1, false, 0}},
      {"abc{Right}", {"abc", 3, false, 0}},
      {"abc{^]}{^]}{^\\}", {"abc", 2, false, 0}},
      {"abc{E0Left}{E0Del}", {"ab", 2, false, 0}},
      {"abc{Ins}{^]}", {"abc", 2, false, 0}},
      // Word moves: a word is a run of letters and digits.
      {"one two3 four{^Left}", {"one two3 four", 9, false, 0}},
      {"one two3 four{^Left}{^Left}", {"one two3 four", 4, false, 0}},
      {"one two3 four{^Left}{^Left}{^Left}{^Left}", {"one two3 four", 0, false, 0}},
      {"hello world{Left}{Left}{^Left}", {"hello world", 6, false, 0}},
      {"a-b{^B}{^B}", {"a-b", 0, false, 0}},
      {"  a{^B}{^B}", {"  a", 0, false, 0}},
      {"one  two{Home}{^Right}", {"one  two", 5, false, 0}},
      {"one  two{Home}{^Right}{^Right}", {"one  two", 8, false, 0}},
      {"a, b{Home}{^F}", {"a, b", 3, false, 0}},
      {"ab{Home}{Ins}{^F}", {"ab", 2, false, 0}},
      // Tab: blanks up to the next multiple of 8, as typed characters.
      {"{Tab}", {"        ", 8, false, 0}},
      {"ab{Tab}", {"ab      ", 8, false, 0}},
      {"abcdefgh{Tab}", {"abcdefgh        ", 16, false, 0}},
      {"abcdefghij{Home}{Tab}", {"        ij", 8, false, 0}},
      {"ab{Home}{Ins}{Tab}", {"        ab", 8, true, 0}},
      // Keys without a meaning: the bell, the line and the mode unchanged.
      {"a{Ins}{Up}{Down}{PgUp}{PgDn}{^Home}{^G}{^L}{AltX}{ShiftTab}{^T}",
       {"a", 1, true, 10}},
      // Alt with keys that mean something alone: one bell each, line and mode kept.
      {"Ann{AltEnter}", {"Ann", 3, false, 1}},
      {"Ann{AltBS}", {"Ann", 3, false, 1}},
      {"Ann{Left}{Ins}{AltEsc}{AltLeft}{AltComma}{AltTab}", {"Ann", 2, true, 4}},
      // Function keys and Ctrl+J: silent; Ctrl+J still ends insert mode.
      {"a{F1}{F10}{F11}{F12}{ShiftF1}", {"a", 1, false, 0}},
      {"a{Ins}{^J}", {"a", 1, false, 0}},
      // The 255-character limit.
      {x255 + "y", {x255, 255, false, 1}},
      {x255 + "{Home}y", {"y" + x255.substr(1), 1, false, 0}},
      {x255 + "{Home}{Ins}y", {x255, 0, true, 1}},
      {std::string(248, 'x') + "{Tab}", {std::string(248, 'x'), 248, false, 1}},
      {std::string(247, 'x') + "{Tab}", {std::string(247, 'x') + " ", 248, false, 0}},
      {x255 + "{Home}{Tab}", {std::string(8, ' ') + x255.substr(8), 8, false, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.script), c.result) << c.script;
}

TEST(LineEditor, EnterAndCtrlCEndTheLineAndInsertMode) {
  // The first element spells out std::pair so that the element type can be deduced; the second, in
  // plain braces, relies on it.
  for (const auto& [script, outcome] :
       {std::pair{"{Enter}", Outcome::done}, {"{^C}", Outcome::breakStop}}) {
    LineEditor editor;
    // Ins has to come last, because Left would switch insert mode off again. The line is then "ab"
    // with the position at 1.
    for (const Keystroke& key : keyScript("ab{Left}{Ins}")) editor.press(key);
    ASSERT_TRUE(editor.insertMode());
    EXPECT_EQ(editor.press(keyScript(script).at(0)), outcome) << script;
    EXPECT_FALSE(editor.insertMode()) << script;
    EXPECT_EQ(editor.line(), "ab");
    EXPECT_EQ(editor.position(), 1u);
  }
}

TEST(LineEditor, RandomKeysKeepTheLineWithinItsLimits) {
  // A fixed seed and plain remainders, with no library distribution, give the same key sequence
  // with every standard library, so a failure can be repeated.
  std::mt19937 random(7);
  const std::uint8_t scans[] = {scan::left,     scan::right,    scan::home,    scan::end,
                                scan::insert,   scan::del,      scan::ctrlLeft, scan::ctrlRight,
                                scan::ctrlEnd,  scan::up,       scan::f1,      0};
  LineEditor editor;
  for (int i = 0; i < 200000; ++i) {
    Keystroke key{static_cast<std::uint8_t>(random() % 256), 0};
    // These two codes would end the line and trip the outcome assertions below.
    if (key.code == 3 || key.code == 13) key.code = 'w';  // keep editing
    // About one key in four becomes a code 0 key with a scan from the table, whose last entry
    // gives a keystroke with both parts zero.
    if (random() % 4 == 0) key = {0, scans[random() % std::size(scans)]};
    const Outcome outcome = editor.press(key);
    ASSERT_NE(outcome, Outcome::done);
    ASSERT_NE(outcome, Outcome::breakStop);
    ASSERT_LE(editor.line().size(), LineEditor::maxLength);
    ASSERT_LE(editor.position(), editor.line().size());
  }
}

}  // namespace
}  // namespace tolvane
