// SPDX-License-Identifier: GPL-2.0-or-later
// The editing rules of line input: a line of at most 255 bytes, an editing position and an
// insert mode, changed one keystroke at a time. Pure logic: the console shows the line,
// rings the bell and stops the program on what press() reports.
#pragma once
#include <cstddef>
#include <string>

#include "console/keyboard.h"

namespace tolvane {

class LineEditor {
 public:
  static constexpr std::size_t maxLength = 255;
  static constexpr std::size_t tabStop = 8;

  enum class Outcome {
    edited,     // handled (the line, the position or the mode may have changed)
    refused,    // ignored or refused: ring the bell
    silent,     // ignored without a sound (function keys, Ctrl+J)
    done,       // Enter: the line is complete
    breakStop,  // Ctrl+C: stop the program as Ctrl+Break does
  };

  Outcome press(Keystroke key);

  const std::string& line() const { return line_; }
  std::size_t position() const { return position_; }
  bool insertMode() const { return insert_; }

 private:
  enum class Action {
    type, enter, backspace, del, left, right, wordLeft, wordRight, home, end,
    deleteToEnd, clear, toggleInsert, tab, breakStop, bell, silent,
  };
  static Action actionOf(Keystroke key);
  static bool endsInsertMode(Action action);
  Outcome put(const std::string& text);

  std::string line_;
  std::size_t position_ = 0;
  bool insert_ = false;
};

}  // namespace tolvane
