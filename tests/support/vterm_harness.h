// SPDX-License-Identifier: GPL-2.0-or-later
// A real terminal emulator for tests. `VirtualTerminal` is a libvterm screen that takes
// bytes and answers what a user would see (glyphs per cell, cursor, bells). `PtySession`
// runs a program on a pseudo-terminal of a given size wired to such a screen, under a
// session leader that plays a job-control shell: type bytes,
// wait (bounded) for a text, read rows and cells, send signals, wait for the exit status,
// and compare the pty's terminal modes before and after. Single-threaded: output is read
// only inside the wait calls, so every wait pumps.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tolvane::testing {

inline constexpr std::chrono::milliseconds defaultWait{10000};

class VirtualTerminal {
 public:
  VirtualTerminal(int rows = 25, int cols = 80);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Rows and columns count from 1. A cell's first code point (U+0020 for an empty cell).
  char32_t cell(int row, int col) const;
  // One row as UTF-8, every column (trailing blanks kept unless `trim`).
  std::string row(int row, bool trim = true) const;
  // All rows joined by '\n', trailing blanks trimmed: for failure messages.
  std::string text() const;
  bool contains(std::string_view utf8) const;
  // Foreground/background palette index of a cell (-1 for the terminal's default colour).
  int foreground(int row, int col) const;
  int background(int row, int col) const;

  // 1-based cursor position and what the program last asked of the cursor.
  int cursorRow() const;
  int cursorCol() const;
  bool cursorVisible() const { return cursorVisible_; }
  // 1 block, 2 underline, 3 bar (libvterm's numbering); a reset (CSI 0 SP q) gives block.
  int cursorShape() const { return cursorShape_; }
  bool usedAltScreen() const { return usedAltScreen_; }
  int bells() const { return bells_; }
  // Lines scrolled off the top since the start.
  int scrolledOff() const { return scrolledOff_; }

  // Bytes the emulator sends back (answers to queries); the pty session forwards them.
  std::function<void(std::string_view)> onReply;

 private:
  friend struct VtermCallbacks;

  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
  bool cursorVisible_ = true;
  int cursorShape_ = 1;
  bool usedAltScreen_ = false;
  int bells_ = 0;
  int scrolledOff_ = 0;
};

// The parts of termios a program may change: flags and control characters.
bool sameModes(const termios& a, const termios& b);
std::string describeModes(const termios& t);

struct PtyOptions {
  std::vector<std::string> argv{};  // argv[0] is the path of the program
  std::map<std::string, std::string> env{};  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv{};
  std::string workDir{};  // empty: the current directory
  int rows = 25, cols = 80;
  bool ignoreHangUp = false;  // started with SIGHUP ignored, as under nohup
};

class PtySession {
 public:
  explicit PtySession(PtyOptions options);
  // Kills the program if it still runs and reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Bytes as a terminal would send them for typed keys (see the `keys` constants below).
  void type(std::string_view bytes);

  // Pumps output until `done()` holds or the time runs out; true when it held.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = defaultWait);
  bool waitForText(std::string_view utf8, std::chrono::milliseconds limit = defaultWait);
  // Pumps output for about `span` (lets a program settle; never used to decide a result).
  void pump(std::chrono::milliseconds span);
  // Reads output for about `span` no faster than `bytesPerSecond`, as a slow link would.
  void pumpAt(int bytesPerSecond, std::chrono::milliseconds span);

  VirtualTerminal& screen() { return term_; }
  const VirtualTerminal& screen() const { return term_; }
  std::string row(int row) const { return term_.row(row); }
  char32_t cell(int row, int col) const { return term_.cell(row, col); }
  // Every byte the program wrote, raw.
  const std::string& output() const { return output_; }
  // Bytes the program wrote that the emulator has not read yet, as far as the master
  // tells (FIONREAD: at most its 4095-byte line buffer).
  int unreadOutput() const;

  void signal(int sig);
  // What a shell's fg does for the stopped program (the session leader took the terminal
  // back when it stopped): the terminal to its process group, then SIGCONT to the group.
  void foreground();
  // Changes the pty's window size (the kernel sends SIGWINCH) and the emulator's.
  void resize(int rows, int cols);
  // Stops reading and makes the program redraw (by resizes) until the pty is full: it
  // stays full while redraws are asked for, and the program sits in a write or a wait.
  // False when that never happens.
  bool fillUntilBlocked();

  // Waits (pumping output) for the program to end; the raw wait status (as a shell would
  // see it: exit code or the signal that ended it), or nullopt when it did not end in time.
  std::optional<int> waitExit(std::chrono::milliseconds limit = defaultWait);
  // The same without reading the program's output: a terminal that has stopped reading.
  std::optional<int> waitExitUnread(std::chrono::milliseconds limit = defaultWait);
  // Closes the terminal's side of the pty, as a terminal window closed by the user does.
  void closeTerminal();
  bool running() const { return !status_; }
  // The program is stopped (SIGTSTP, SIGSTOP), as /proc shows it.
  bool stopped() const;
  // The program's process id (it runs under a small session leader that waits for it).
  pid_t pid() const { return programPid_; }

  // The pty's modes as they were before the program started, and as they are now.
  const termios& modesBefore() const { return before_; }
  termios modesNow() const;

 private:
  bool readOnce(int timeoutMs);
  bool reap(bool block);

  VirtualTerminal term_;
  int master_ = -1;
  int slaveKeep_ = -1;
  pid_t pid_ = -1;  // the session leader
  pid_t programPid_ = -1;
  std::optional<int> status_;
  termios before_{};
  std::string output_;
};

// Byte strings an xterm sends for keys.
namespace keys {
inline constexpr std::string_view up = "\x1b[A", down = "\x1b[B", right = "\x1b[C",
                                  left = "\x1b[D", home = "\x1b[H", end = "\x1b[F",
                                  insert = "\x1b[2~", del = "\x1b[3~", pageUp = "\x1b[5~",
                                  pageDown = "\x1b[6~", ctrlLeft = "\x1b[1;5D",
                                  ctrlRight = "\x1b[1;5C", ctrlEnd = "\x1b[1;5F",
                                  f1 = "\x1bOP", enter = "\r", backspace = "\x7f",
                                  tab = "\t", esc = "\x1b", ctrlC = "\x03", ctrlS = "\x13";
}  // namespace keys

// Helpers for a raw wait status, with readable failure text.
bool exitedWith(int status, int code);
bool killedBy(int status, int sig);
std::string describeStatus(int status);

}  // namespace tolvane::testing
