// SPDX-License-Identifier: GPL-2.0-or-later
// A small program on the real host for the terminal's end-to-end tests: draws a known
// screen, then does what its argument names (echo keys, wait for a key, show the cursor
// shapes, fill every cell, end in one of the ways a run can end).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/fatal_error.h"
#include "console/runtime.h"
#include "host/posix_file_system.h"
#include "host/real_clock.h"
#include "host/terminal/terminal_session.h"

namespace {

using namespace tolvane;

// Until `q` arrives, every keystroke is shown as "code scan" on a line of its own.
void echoKeys(Runtime& rt) {
  for (;;) {
    const std::string key = rt.console.readKey();
    if (key.empty()) {
      rt.waitStep();
      continue;
    }
    if (key == "q") return;
    const int code = static_cast<unsigned char>(key[0]);
    const int scan = key.size() > 1 ? static_cast<unsigned char>(key[1]) : -1;
    rt.console.printText("key " + std::to_string(code) + " " + std::to_string(scan), true);
  }
}

// Counts keystrokes on row 3 until Ctrl+Break (thrown out of waitStep).
void countKeys(Runtime& rt) {
  long count = 0;
  for (;;) {
    while (!rt.console.readKey().empty()) ++count;
    rt.console.locate(3, 1);
    rt.console.printText("count " + std::to_string(count) + "   ", false);
    rt.waitStep();
  }
}

void waitForAnyKey(Runtime& rt) {
  while (rt.keyboard.empty()) rt.waitStep();
  rt.keyboard.pop();
}

void run(Runtime& rt, const std::string& mode) {
  rt.console.clearScreen();
  // Code 15, pictographs, high codes and an ESC byte that must show as its glyph.
  rt.console.printText(std::string("Demo \x0F \x01\x03 \xDB\x80 \x1B[31mX"), true);
  rt.console.present(true);
  if (mode == "keys") {
    rt.console.printText("ready", true);
    echoKeys(rt);
  } else if (mode == "count") {
    rt.console.printText("ready", true);
    countKeys(rt);
  } else if (mode == "wait") {
    rt.console.printText("waiting", true);
    rt.console.waitKey();
    rt.console.printText("pressed", true);
    echoKeys(rt);
  } else if (mode == "cursor") {
    rt.console.locate(5, 10);
    rt.console.printText("ab", false);
    rt.console.locate(5, 11);
    rt.console.setCursorShape(CursorShape::underline);
    rt.console.present(true);
    waitForAnyKey(rt);
    rt.console.setCursorShape(CursorShape::lowerHalf);
    rt.console.present(true);
    waitForAnyKey(rt);
    rt.console.setCursorShape(CursorShape::hidden);
    rt.console.locate(6, 1);
    rt.console.printText("done", false);
    rt.console.present(true);
    waitForAnyKey(rt);
  } else if (mode == "full") {
    // Every cell written: a redraw cut off anywhere shows.
    rt.console.locate(2, 1);
    for (int row = 2; row <= screenRows; ++row) {
      rt.console.locate(row, 1);
      rt.console.printText(std::string(screenCols, static_cast<char>('A' + row % 26)), false);
    }
    rt.console.locate(1, 1);
    rt.console.printText("ready", false);
    for (;;) rt.waitStep();
  } else if (mode == "bell") {
    rt.console.printText("before", true);
    rt.console.consoleBell();
    rt.console.printText("after", true);
  } else {
    rt.console.printText("ready", true);
    rt.console.present(true);
    if (mode == "throw") throw std::runtime_error("thrown out of the program");
    if (mode == "abort") std::abort();
    if (mode == "exit") std::exit(3);
    for (;;) rt.waitStep();  // "idle": until a signal ends it
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  auto session = TerminalSession::open(why);
  if (!session) {
    std::fprintf(stderr, "console_demo: %s\n", why.c_str());
    return exitNoTerminal;
  }
  RealClock clock;
  PosixFileSystem files;
  Runtime rt(clock, session->display(), files, true);
  session->startKeyReader(rt.keyboard, &clock);
  try {
    run(rt, argc > 1 ? argv[1] : "keys");
  } catch (const BreakStop&) {
    rt.console.printText("*Break*", true);
  }
  session->close(&rt.console.screen());
  return 0;
}
