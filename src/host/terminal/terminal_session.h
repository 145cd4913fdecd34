// SPDX-License-Identifier: GPL-2.0-or-later
// The real terminal for one run: raw mode on standard input and output, the display that
// draws on it, and the key reader that plays the keyboard hook on the program's thread.
// The user's terminal is restored on every way out: close(), exit() (atexit),
// std::terminate, SIGTERM, SIGINT, SIGHUP, SIGQUIT and the crash signals (which are then
// raised again as before). SIGTSTP (and Ctrl+Z, which sends it to the job) restores and
// stops; SIGCONT enters raw mode again; both and SIGWINCH redraw everything. A
// presentation that such a signal cuts off, or that the terminal has not taken all of, is
// first written again whole. The program never waits for the terminal to take output: a
// picture it cannot take yet is dropped for a newer one (see TerminalDisplay). No ending
// waits on it either: a terminal that stopped reading is given up on after a moment, modes
// change at once (TCSANOW). When the input ends (end of file, EIO,
// hang-up) the program ends as SIGHUP ends it, also when SIGHUP is ignored.
// One session per process at a time (signal handlers are process-wide).
//
// How main assembles the real host:
//   std::string why;
//   auto session = TerminalSession::open(why);
//   if (!session) { std::fprintf(stderr, "tolvane: %s\n", why.c_str()); return exitNoTerminal; }
//   RealClock clock;  PosixFileSystem files;
//   Runtime rt(clock, session->display(), files, /*interactive=*/true);
//   session->startKeyReader(rt.keyboard, &clock);
//   const int status = runProgram(rt, mainSequence);
//   session->close(&rt.console.screen());   // last screen drawn, terminal restored
//   return status;
#pragma once
#include <memory>
#include <string>

#include "console/host.h"
#include "console/keyboard.h"

namespace tolvane {

// Exit status when standard input or output is not a terminal.
inline constexpr int exitNoTerminal = 2;

class TerminalDisplay;
class TerminalInput;
class FdTerminalPort;
class RealClock;

class TerminalSession {
 public:
  // Opens the session on the terminal at `inputFd`/`outputFd`. Returns nullptr and a
  // one-line reason in `error` when either is not a terminal, its modes cannot be set, or
  // a session is already open.
  static std::unique_ptr<TerminalSession> open(std::string& error, int inputFd = 0,
                                               int outputFd = 1);
  // close() without a last presentation.
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  Display& display();
  // The clock whose rest a resize or a return from a stop ends, so the redraw they ask
  // for comes at once; its wake() must be async-signal-safe. nullptr: none.
  void wakeOnSignals(Clock* clock);
  // Starts the keyboard hook feeding `keyboard`, once, after the Runtime exists: keys are
  // read when the program looks at the keyboard and while `clock` rests (nullptr: only at
  // looks). Both are used on the program's thread only.
  void startKeyReader(Keyboard& keyboard, RealClock* clock = nullptr);
  // Ends the key reader, presents `last` (when given) at once, then restores the
  // terminal and the signal handlers as they were. Idempotent.
  void close(const Screen* last = nullptr);

 private:
  TerminalSession(int inputFd, int outputFd);

  int input_, output_;
  std::unique_ptr<FdTerminalPort> port_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<TerminalInput> keys_;
  Keyboard* keyboard_ = nullptr;
  RealClock* clock_ = nullptr;
  int ownOutput_ = -1;  // our own descriptor of the terminal's output, or -1
  int ownInput_ = -1;   // ... and of its input, non-blocking, or -1
  bool closed_ = false;
};

}  // namespace tolvane
