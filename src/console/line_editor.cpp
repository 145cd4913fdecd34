// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/line_editor.h"

#include <algorithm>

namespace tolvane {

namespace {

// Character codes with a meaning of their own in the editor.
constexpr std::uint8_t ctrlB = 2, ctrlC = 3, ctrlE = 5, ctrlF = 6, ctrlG = 7, backspace = 8,
                       tab = 9, ctrlJ = 10, ctrlK = 11, ctrlL = 12, enter = 13, ctrlN = 14,
                       ctrlR = 18, ctrlT = 20, ctrlU = 21, escape = 27, ctrlBackslash = 28,
                       ctrlBracket = 29, ctrlCaret = 30, ctrlUnderscore = 31;
constexpr std::uint8_t enhancedPrefix = 224;

// Function keys alone and with Shift, Ctrl or Alt: F1-F10, then Shift+, Ctrl+ and Alt+F1
// to F10 in one run, then F11, F12 and their modified forms in another.
constexpr std::uint8_t shiftF1Scan = 84, altF10Scan = 113, altF12Scan = 140;

// Three separate runs of scan codes count: 59 to 68, 84 to 113 and 133 to 140. The gaps matter,
// since the arrow and editing keys (71 to 83) and the Ctrl+arrow codes (115 to 119) lie in them.
bool isFunctionKey(std::uint8_t scanCode) {
  return (scanCode >= scan::f1 && scanCode <= scan::f10) ||
         (scanCode >= shiftF1Scan && scanCode <= altF10Scan) ||
         (scanCode >= scan::f11 && scanCode <= altF12Scan);
}

// ASCII letters and digits only, whatever the locale: an underscore, punctuation and every byte
// from 128 up separate words.
bool isWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

LineEditor::Action LineEditor::actionOf(Keystroke key) {
  // Code 224 marks an extended key only along with a scan code; with scan 0 it is an ordinary
  // character and is typed. Every path in this block returns, so code 0 never reaches the switch
  // below.
  if (key.code == 0 || (key.code == enhancedPrefix && key.scan != 0)) {
    switch (key.scan) {
      case scan::left: return Action::left;
      case scan::right: return Action::right;
      case scan::ctrlLeft: return Action::wordLeft;
      case scan::ctrlRight: return Action::wordRight;
      case scan::home: return Action::home;
      case scan::end: return Action::end;
      case scan::ctrlEnd: return Action::deleteToEnd;
      case scan::insert: return Action::toggleInsert;
      case scan::del: return Action::del;
      // Extended keys without an editing role, such as up (72) or Shift+Tab (15), ring the bell.
      default: return isFunctionKey(key.scan) ? Action::silent : Action::bell;
    }
  }
  switch (key.code) {
    case enter: return Action::enter;
    // Only 8: code 127 (Ctrl+Backspace) is typed as its glyph; a terminal's DEL byte
    // reaches here already as 8.
    case backspace: return Action::backspace;
    case tab: return Action::tab;
    case escape:
    case ctrlU: return Action::clear;
    case ctrlC: return Action::breakStop;
    case ctrlB: return Action::wordLeft;
    case ctrlF: return Action::wordRight;
    case ctrlE: return Action::deleteToEnd;
    case ctrlK: return Action::home;
    case ctrlN: return Action::end;
    case ctrlR: return Action::toggleInsert;
    case ctrlBackslash: return Action::right;
    case ctrlBracket: return Action::left;
    case ctrlJ: return Action::silent;
    case ctrlG:
    case ctrlL:
    case ctrlT:
    case ctrlCaret:
    case ctrlUnderscore: return Action::bell;
    // Control codes not listed above, such as 1, are typed into the line like any other character.
    default: return Action::type;
  }
}

// toggleInsert must stay out of this list: press() clears the mode before it acts, so the toggle
// could then never switch it off.
bool LineEditor::endsInsertMode(Action action) {
  switch (action) {
    case Action::enter:
    case Action::clear:
    case Action::deleteToEnd:
    case Action::breakStop:
    case Action::left:
    case Action::right:
    case Action::wordLeft:
    case Action::wordRight:
    case Action::home:
    case Action::end: return true;
    default: return false;
  }
}

// Typed characters at the editing position; all or nothing, so a refused key leaves the
// line as it was.
LineEditor::Outcome LineEditor::put(const std::string& text) {
  // With 10 bytes and position 7, a 5-byte text gives 15 when inserted but max(10, 12) = 12 when
  // overwriting.
  const std::size_t length =
      insert_ ? line_.size() + text.size() : std::max(line_.size(), position_ + text.size());
  if (length > maxLength) return Outcome::refused;
  // Overwriting replaces only the bytes that exist and appends the rest; at the end of the line
  // the count is 0, so it all appends.
  if (insert_) line_.insert(position_, text);
  else line_.replace(position_, std::min(text.size(), line_.size() - position_), text);
  position_ += text.size();
  return Outcome::edited;
}

LineEditor::Outcome LineEditor::press(Keystroke key) {
  const Action action = actionOf(key);
  // Ctrl+J ends insert mode too, while otherwise doing nothing.
  if (endsInsertMode(action) || key.code == ctrlJ) insert_ = false;
  const std::size_t n = line_.size();
  switch (action) {
    case Action::type: return put(std::string(1, static_cast<char>(key.code)));
    // Spaces up to the next multiple of 8: 5 from position 3, a full 8 from position 8. At
    // position 250 the 6 spaces would reach 256, so the whole tab is refused.
    case Action::tab: return put(std::string(tabStop - position_ % tabStop, ' '));
    // The line and position stay as they are for the caller to read.
    case Action::enter: return Outcome::done;
    case Action::breakStop: return Outcome::breakStop;
    case Action::bell: return Outcome::refused;
    case Action::silent: return Outcome::silent;
    case Action::backspace:
      if (position_ > 0) line_.erase(--position_, 1);
      break;
    case Action::del:
      if (position_ < n) line_.erase(position_, 1);
      break;
    case Action::left:
      if (position_ > 0) --position_;
      break;
    case Action::right:
      if (position_ < n) ++position_;
      break;
    // Separators first, then the word: in "ab, cd" position 6 goes to 4, and from there to 0.
    case Action::wordLeft:
      while (position_ > 0 && !isWordChar(line_[position_ - 1])) --position_;
      while (position_ > 0 && isWordChar(line_[position_ - 1])) --position_;
      break;
    // The reverse order, so it stops at the start of the next word, or at the end of the line when
    // none follows.
    case Action::wordRight:
      while (position_ < n && isWordChar(line_[position_])) ++position_;
      while (position_ < n && !isWordChar(line_[position_])) ++position_;
      break;
    case Action::home: position_ = 0; break;
    case Action::end: position_ = n; break;
    // position_ never exceeds the line's size, which erase() requires; at the end it removes
    // nothing.
    case Action::deleteToEnd: line_.erase(position_); break;
    case Action::clear:
      line_.clear();
      position_ = 0;
      break;
    case Action::toggleInsert: insert_ = !insert_; break;
  }
  // A key with nothing to do, such as backspace at position 0, also ends here, without a bell.
  return Outcome::edited;
}

}  // namespace tolvane
