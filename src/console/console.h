// The text console: one cursor on the 80x25 screen, text and numbers written under the
// wrapping and scrolling rules, line input with its editor, and single keystrokes. It owns
// the cells; the runtime's Display presents them at sync points.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
  void locate(int row, int column);
  // Game positions arrive as single values: rounded half to even first.
  void locate(float row, float column);

  void printText(std::string_view text, bool lineEnd);
  void printNumber(float value, bool lineEnd);
  void printUsing(std::string_view picture, float value, bool lineEnd);

  // Line input into a number or a string; repeats with "Redo from start" until the line
  // converts. `accept`, when given, can refuse a converted string the same way.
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

 private:
  void drawGlyph(std::uint8_t code);
  void scrollViewport();
  std::string readLine();

  Runtime& runtime_;
  Screen screen_;
};

}  // namespace tolvane
