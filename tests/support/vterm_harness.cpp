// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include "host/terminal/cp437.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a program on a pseudo-terminal and feeds what it writes to a libvterm screen that tests can
// query. PtySession forks a session leader, which forks the program and passes on how it ended.
// Output is read only inside the session's reading and waiting methods, and goes both to output_
// as raw bytes and to the emulator. The emulator's replies travel back through onReply as if
// typed.
extern char** environ;

namespace tolvane::testing {

namespace {

// Longest single wait for output, so that conditions and the child's end are checked again at
// short intervals.
constexpr int pumpSliceMs = 20;

// The session leader's job and its fg: the terminal to the job's group, then SIGCONT.
volatile pid_t jobGroup = 0;
// Runs as a signal handler in the leader, hence only async-signal-safe calls. The terminal is
// handed over before SIGCONT, or the job could wake in the background and be stopped again on its
// first read. The negative pid addresses the whole group.
void foregroundJob(int) {
  ::tcsetpgrp(0, jobGroup);
  ::kill(-jobGroup, SIGCONT);
}
constexpr std::size_t readChunkBytes = 4096;

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// libvterm calls plain functions with a user pointer; the constructor registers the
// VirtualTerminal as that pointer, and these functions cast it back.
struct VtermCallbacks {
  static int termProp(VTermProp prop, VTermValue* value, void* user) {
    auto& term = *static_cast<VirtualTerminal*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: term.cursorVisible_ = value->boolean; break;
      case VTERM_PROP_CURSORSHAPE: term.cursorShape_ = value->number; break;
      case VTERM_PROP_ALTSCREEN:
        // Only ever set, so it still tells that the alternate screen was used after the program
        // has left it.
        if (value->boolean) term.usedAltScreen_ = true;
        break;
      default: break;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<VirtualTerminal*>(user)->bells_;
    return 1;
  }
  // Lines scrolled off the top are counted, not kept.
  static int pushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VirtualTerminal*>(user)->scrolledOff_;
    return 1;
  }
  // Carries the emulator's answers to queries in the output, such as a cursor position report.
  // With no onReply set they are dropped.
  static void reply(const char* bytes, size_t len, void* user) {
    auto& term = *static_cast<VirtualTerminal*>(user);
    if (term.onReply) term.onReply(std::string_view(bytes, len));
  }
};

namespace {
// libvterm keeps the pointer to this table, so it must outlive every terminal.
const VTermScreenCallbacks screenCallbacks = {
    nullptr,                   // damage
    nullptr,                   // moverect
    nullptr,                   // movecursor
    VtermCallbacks::termProp,  // settermprop
    VtermCallbacks::bell,      // bell
    nullptr,                   // resize
    VtermCallbacks::pushLine,  // sb_pushline
    nullptr,                   // sb_popline
};
}  // namespace

// The callbacks are installed before the reset, so that the initial cursor properties it sets
// reach termProp. The alternate screen has to be enabled explicitly, or libvterm keeps no separate
// buffer for it.
VirtualTerminal::VirtualTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::reply, this);
  vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() { vterm_free(vt_); }

void VirtualTerminal::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VirtualTerminal::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

// Rows and columns count from 1, while libvterm counts from 0. Returns 0 outside the screen and a
// space for an empty cell; of combined characters only the first code point is given.
char32_t VirtualTerminal::cell(int row, int col) const {
  VTermScreenCell c{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c)) return 0;
  return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
}

std::string VirtualTerminal::row(int row, bool trim) const {
  std::string s;
  for (int col = 1; col <= cols_; ++col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    if (c.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
    if (c.chars[0] == 0) {
      s += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) s += utf8Encode(c.chars[i]);
  }
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is erased.
  if (trim) s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string VirtualTerminal::text() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) s += row(r) + '\n';
  return s;
}

// Looks at one row at a time, so text wrapped onto the next row is not found. Rows are left
// untrimmed so that a search text ending in spaces can match.
bool VirtualTerminal::contains(std::string_view utf8Text) const {
  for (int r = 1; r <= rows_; ++r)
    if (row(r, false).find(utf8Text) != std::string::npos) return true;
  return false;
}

namespace {
// Gives -1 for the default colour and otherwise the palette index. The default is tested first
// because libvterm marks it with a flag on top of an ordinary colour value.
int paletteIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // an RGB colour: the program never sets one
}
}  // namespace

int VirtualTerminal::foreground(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  return paletteIndex(c.fg, true);
}

int VirtualTerminal::background(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  return paletteIndex(c.bg, false);
}

int VirtualTerminal::cursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VirtualTerminal::cursorCol() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// Compares the four flag words and the control characters; line speeds are left out.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describeModes(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
    << " lflag=" << t.c_lflag << " cc=";
  for (unsigned char c : t.c_cc) s << static_cast<int>(c) << ',';
  return s.str();
}

PtySession::PtySession(PtyOptions options) : term_(options.rows, options.cols) {
  if (options.argv.empty()) throw std::invalid_argument("PtySession: no program");

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TERM"] = "xterm-256color";
  env["LC_ALL"] = "C.UTF-8";  // the emulator reads UTF-8, whatever the tests' own locale
  // Removals come before additions, so a name in both lists ends up set. Both follow the defaults
  // above, so a test can replace or remove TERM and LC_ALL too.
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // These pointers refer into envStrings and options.argv, which must not change any more: growing
  // a vector can move its strings.
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : options.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  // Taken before the program can touch them; the parent keeps the slave open so the
  // modes stay readable after the program has gone.
  tcgetattr(slave, &before_);

  // Brings the program's pid from the leader to the test, which otherwise knows only the leader's.
  // Close-on-exec keeps the pipe out of the program.
  int pidPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The session leader plays the part of a job-control shell: the program runs in a
    // process group of its own in the foreground, so stopping it (SIGTSTP) works as it
    // does under a shell; the leader waits and hands on how the program ended.
    ::close(master_);
    ::close(pidPipe[0]);
    // Starts a new session with the slave as its controlling terminal and as descriptors 0, 1 and
    // 2.
    if (login_tty(slave) != 0) _exit(126);
    // An ignored signal stays ignored across fork and exec.
    if (options.ignoreHangUp) ::signal(SIGHUP, SIG_IGN);  // for the leader and the program
    const pid_t program = fork();
    if (program < 0) _exit(126);
    // The program and the leader both call setpgid, because either may run first and both rely on
    // the group existing.
    if (program == 0) {
      ::signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
      ::setpgid(0, 0);
      ::tcsetpgrp(0, getpid());
      ::signal(SIGTTOU, SIG_DFL);
      if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::setpgid(program, program);
    [[maybe_unused]] const auto sent = ::write(pidPipe[1], &program, sizeof program);
    ::close(pidPipe[1]);
    // As a shell does: when the job stops it takes the terminal back, and fg (SIGUSR1
    // from the test) gives it to the job again before continuing it.
    jobGroup = program;
    ::signal(SIGTTOU, SIG_IGN);
    // No SA_RESTART is set, so SIGUSR1 can interrupt waitpid below; the EINTR branch then resumes
    // the wait.
    struct sigaction fg {};
    fg.sa_handler = foregroundJob;
    sigemptyset(&fg.sa_mask);
    ::sigaction(SIGUSR1, &fg, nullptr);
    int status = 0;
    for (;;) {
      // WUNTRACED also reports stops, which is how the leader learns when to take the terminal
      // back.
      if (::waitpid(program, &status, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        _exit(126);
      }
      if (!WIFSTOPPED(status)) break;
      ::tcsetpgrp(0, ::getpgrp());
    }
    // The leader dies of the same signal, so the test's waitpid sees what happened to the program.
    // The signal is first set to its default and unblocked, or it might have no effect; the core
    // limit of 0 avoids a core file of the leader.
    if (WIFSIGNALED(status)) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::signal(WTERMSIG(status), SIG_DFL);
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
      ::kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  ::close(pidPipe[1]);
  // Blocks until the leader has reported. If it fails earlier, its end of the pipe closes and the
  // read comes back short, leaving -1.
  if (::read(pidPipe[0], &programPid_, sizeof programPid_) != sizeof programPid_) programPid_ = -1;
  ::close(pidPipe[0]);
  slaveKeep_ = slave;
  // readOnce reads until nothing is left, which would hang on a blocking descriptor.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  term_.onReply = [this](std::string_view bytes) { type(bytes); };
}

// The program is killed separately, since SIGKILL to the leader does not reach its group. The
// blocking reap leaves no zombie.
PtySession::~PtySession() {
  if (running()) {
    if (programPid_ > 0) ::kill(programPid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  ::close(slaveKeep_);
}

// Asks how much is waiting without taking it; 0 also stands for a closed master or a failed query.
int PtySession::unreadOutput() const {
  int unread = 0;
  if (master_ < 0 || ::ioctl(master_, FIONREAD, &unread) != 0) return 0;
  return unread;
}

// Closing the master hangs up the terminal, even though the test still holds the slave. The -1
// makes later reads return at once.
void PtySession::closeTerminal() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// Unlike waitExit it leaves the output unread, so a program blocked on a full terminal runs into
// the limit.
std::optional<int> PtySession::waitExitUnread(std::chrono::milliseconds limit) {
  const auto deadline = now() + limit;
  while (running() && !reap(false)) {
    if (msLeft(deadline) == 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status_;
}

void PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      readOnce(pumpSliceMs);  // the program may be blocked writing: drain to make room
    } else {
      return;
    }
  }
}

// Waits up to the timeout for the first bytes, then takes all that is there. The read loop ends on
// an empty or closed terminal; the result tells whether anything came.
bool PtySession::readOnce(int timeoutMs) {
  if (master_ < 0) return false;
  pollfd pfd{master_, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
  char buffer[readChunkBytes];
  bool got = false;
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
    term_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    got = true;
  }
  return got;
}

// The condition is tested before the deadline, so even a limit of 0 checks once and the last bytes
// read still count. The program's end does not stop the wait.
bool PtySession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = now() + limit;
  for (;;) {
    if (done()) return true;
    if (msLeft(deadline) == 0) return false;
    readOnce(std::min(pumpSliceMs, msLeft(deadline)));
    if (running()) reap(false);
  }
}

bool PtySession::waitForText(std::string_view text, std::chrono::milliseconds limit) {
  return waitUntil([&] { return term_.contains(text); }, limit);
}

void PtySession::pump(std::chrono::milliseconds span) {
  const auto deadline = now() + span;
  while (msLeft(deadline) > 0) readOnce(std::min(pumpSliceMs, msLeft(deadline)));
}

// Imitates a slow line by reading no more than rate times elapsed time. At 1000 bytes per second,
// 20 bytes may have been taken after 20 ms and 40 after 40 ms. Unused allowance adds up, so output
// after a pause can arrive in a larger piece.
void PtySession::pumpAt(int bytesPerSecond, std::chrono::milliseconds span) {
  constexpr int sliceMs = 20;
  const auto start = now();
  const auto deadline = start + span;
  long taken = 0;
  while (master_ >= 0 && msLeft(deadline) > 0) {
    const long allowed = static_cast<long>(bytesPerSecond * std::chrono::duration<double>(now() - start).count()) - taken;
    if (allowed > 0) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) > 0) {
        char buffer[readChunkBytes];
        const ssize_t n = ::read(master_, buffer, static_cast<std::size_t>(std::min<long>(allowed, sizeof buffer)));
        if (n > 0) {
          output_.append(buffer, static_cast<std::size_t>(n));
          term_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
          taken += n;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(sliceMs, msLeft(deadline))));
    if (running()) reap(false);
  }
}

// Goes to the program itself, not to the leader.
void PtySession::signal(int sig) {
  if (running() && programPid_ > 0) ::kill(programPid_, sig);
}

void PtySession::foreground() {
  if (!running()) return;
  // As a user types fg only at the shell's prompt: once the leader has the terminal back.
  const auto deadline = now() + defaultWait;
  while (::tcgetpgrp(master_) == programPid_ && msLeft(deadline) > 0) readOnce(1);
  ::kill(pid_, SIGUSR1);
}

// Reads nothing while resizes provoke redraws, until the unread output is large, has stopped
// growing and the program sits in a write or poll call. Returns false if that does not happen
// within defaultWait.
bool PtySession::fillUntilBlocked() {
  const std::string syscallFile = "/proc/" + std::to_string(programPid_) + "/syscall";
  auto waitingToWrite = [&] {
    std::ifstream syscall(syscallFile);
    long number = -1;
    syscall >> number;
    return number == SYS_write || number == SYS_poll || number == SYS_ppoll;
  };
  constexpr int fullEnough = 4000;  // bytes: the line buffer on the reading side is full
  const auto deadline = now() + defaultWait;
  int before = -1;
  for (int i = 0; msLeft(deadline) > 0; ++i) {
    // The width alternates, 80 to 81 and back to 80, so every round is a real change of size.
    resize(term_.rows(), term_.cols() + (i % 2 ? -1 : 1));
    // Apart enough for each resize to get its redraw (a burst of them gets one).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int unread = unreadOutput();
    if (unread >= fullEnough && unread == before && waitingToWrite()) return true;
    before = unread;
  }
  return false;
}

// Setting the size makes the kernel send SIGWINCH to the foreground group. The emulator changes at
// once, before any redraw arrives.
void PtySession::resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &size);
  term_.resize(rows, cols);
}

// Waits for the leader, whose status mirrors the program's. Once it has succeeded the pid is no
// longer ours, so callers check running() first.
bool PtySession::reap(bool block) {
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    status_ = status;
    return true;
  }
  return false;
}

// Keeps reading while it waits, so the program cannot stall on a full terminal. Gives nullopt if
// the limit passes first.
std::optional<int> PtySession::waitExit(std::chrono::milliseconds limit) {
  const auto deadline = now() + limit;
  while (running()) {
    if (reap(false)) break;
    if (msLeft(deadline) == 0) return std::nullopt;
    readOnce(std::min(pumpSliceMs, msLeft(deadline)));
  }
  // The kernel passes what the program wrote last on to the master a moment later (a work
  // queue), so bytes of a program that has just ended may still be on their way.
  while (readOnce(pumpSliceMs)) {
  }
  return status_;
}

bool PtySession::stopped() const {
  std::ifstream stat("/proc/" + std::to_string(programPid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last ')' is taken because the command name may contain brackets itself: in "12 (a) b) T"
  // the state is two places after it.
  const auto close = text.rfind(')');  // the state follows the command name in brackets
  return close != std::string::npos && close + 2 < text.size() &&
         (text[close + 2] == 'T' || text[close + 2] == 't');
}

// Read through the slave that the session keeps open, so it also works after the program has
// ended.
termios PtySession::modesNow() const {
  termios t{};
  tcgetattr(slaveKeep_, &t);
  return t;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool killedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace tolvane::testing
