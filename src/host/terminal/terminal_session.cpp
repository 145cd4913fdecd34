#include "host/terminal/terminal_session.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "host/terminal/key_reader.h"
#include "host/terminal/terminal_display.h"

namespace tolvane {

class FdTerminalPort : public TerminalPort {
 public:
  explicit FdTerminalPort(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;
  TerminalSize size() override {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return {ws.ws_row, ws.ws_col};
  }

 private:
  int fd_;
};

namespace {

constexpr std::string_view enterBytes = "\x1b[?25l";  // the cursor stays hidden in play

constexpr std::array<int, 9> endingSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV,
                                              SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Signals that end a run only when the user has not chosen to ignore them (nohup).
bool ignorable(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT; }

// The one piece of process-wide state: signal handlers, atexit and the terminate handler
// can reach nothing else. Written only while no handler of ours is installed, except the
// atomics.
struct Shared {
  std::atomic<bool> open{false};  // a session exists
  std::atomic<bool> raw{false};   // raw mode is on and a restore is owed
  int input = 0, output = 1;
  termios original{}, rawModes{};
  std::atomic<TerminalDisplay*> display{nullptr};
  std::array<struct sigaction, NSIG> previous{};
  std::array<bool, NSIG> installed{};
  std::terminate_handler previousTerminate = nullptr;
  bool atexitRegistered = false;
  // The presentation being written, so that a handler interrupting it can write it again
  // whole; `rewritten` then tells the interrupted writer to leave the rest.
  std::atomic<const char*> writing{nullptr};
  std::atomic<std::size_t> writingSize{0};
  std::atomic<bool> rewritten{false};
  // The clock a waiting loop rests on: a redraw the handlers ask for must not wait for a key.
  std::atomic<Clock*> waker{nullptr};
};
Shared shared;
// Set on the thread inside a presentation's write: only a handler on that thread has
// interrupted it (a handler elsewhere would interleave with it).
thread_local bool writingHere = false;

void writeAll(int fd, const char* bytes, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n > 0) {
      bytes += n;
      len -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Async-signal-safe. A presentation cut off by the signal may have stopped inside a
// sequence or a glyph and left half a screen: it goes out again whole, so the restore bytes
// are read as such and the last screen stays complete.
void finishInterruptedWrite() {
  const char* bytes = shared.writing.load();
  if (!writingHere || bytes == nullptr || shared.rewritten.load()) return;
  char prefix[rewritePrefixCapacity];
  const TerminalDisplay* display = shared.display.load();
  writeAll(shared.output, prefix, display ? display->rewritePrefix(prefix, sizeof prefix) : 0);
  writeAll(shared.output, bytes, shared.writingSize.load());
  shared.rewritten.store(true);
}

// Async-signal-safe; does its work once per raw period.
void restoreTerminal() {
  if (!shared.raw.exchange(false)) return;
  finishInterruptedWrite();
  char bytes[restoreBytesCapacity];
  const TerminalDisplay* display = shared.display.load();
  const std::size_t len = restoreBytes(display ? display->exitRow() : 0,
                                       display ? display->terminalRows() : 0, bytes, sizeof bytes);
  writeAll(shared.output, bytes, len);
  ::tcsetattr(shared.input, TCSADRAIN, &shared.original);
}

// Async-signal-safe.
void enterRaw() {
  ::tcsetattr(shared.input, TCSADRAIN, &shared.rawModes);
  writeAll(shared.output, enterBytes.data(), enterBytes.size());
  shared.raw.store(true);
}

// Async-signal-safe (the clock's wake is a write to an eventfd).
void requestRedraw() {
  if (TerminalDisplay* display = shared.display.load()) display->requestRedraw();
  if (Clock* clock = shared.waker.load()) clock->wake();
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void onEndingSignal(int sig) {
  restoreTerminal();
  // Raised again under the disposition we found (the default action, or a sanitizer's
  // report), so the process ends as it would have without us.
  ::sigaction(sig, &shared.previous[sig], nullptr);
  unblock(sig);
  ::raise(sig);
}

void installStopHandler();

void onStop(int) {
  const int savedErrno = errno;
  const bool wasRaw = shared.raw.load();
  restoreTerminal();
  ::signal(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  installStopHandler();
  if (wasRaw) enterRaw();
  requestRedraw();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  // Stopped by SIGSTOP, or the shell changed the modes meanwhile: set ours again.
  if (shared.raw.load()) enterRaw();
  requestRedraw();
  errno = savedErrno;
}

void onResize(int) { requestRedraw(); }

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, shared.installed[sig] ? nullptr : &shared.previous[sig]);
  shared.installed[sig] = true;
}

void installStopHandler() { install(SIGTSTP, onStop, SA_RESTART); }

void onExit() { restoreTerminal(); }

void onTerminate() {
  restoreTerminal();
  if (shared.previousTerminate) shared.previousTerminate();
  std::abort();
}

void installHandlers() {
  for (int sig : endingSignals) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (ignorable(sig) && current.sa_handler == SIG_IGN) continue;
    install(sig, onEndingSignal, 0);
  }
  installStopHandler();
  install(SIGCONT, onContinue, SA_RESTART);
  install(SIGWINCH, onResize, SA_RESTART);
  shared.previousTerminate = std::set_terminate(onTerminate);
  if (!shared.atexitRegistered) {
    std::atexit(onExit);
    shared.atexitRegistered = true;
  }
}

void uninstallHandlers() {
  for (int sig = 1; sig < NSIG; ++sig)
    if (shared.installed[sig]) {
      ::sigaction(sig, &shared.previous[sig], nullptr);
      shared.installed[sig] = false;
    }
  std::set_terminate(shared.previousTerminate);
}

}  // namespace

void FdTerminalPort::write(std::string_view bytes) {
  shared.writingSize.store(bytes.size());
  shared.writing.store(bytes.data());
  writingHere = true;
  while (!bytes.empty() && !shared.rewritten.load()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // the terminal is gone: nothing left to show it on
  }
  writingHere = false;
  shared.writing.store(nullptr);
  shared.rewritten.store(false);
}

std::unique_ptr<TerminalSession> TerminalSession::open(std::string& error, int inputFd, int outputFd) {
  if (!::isatty(inputFd) || !::isatty(outputFd)) {
    error = "standard input and output must be a terminal";
    return nullptr;
  }
  if (shared.open.load()) {
    error = "the terminal is already in use";
    return nullptr;
  }
  termios original{};
  if (::tcgetattr(inputFd, &original) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return nullptr;
  }
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(inputFd, TCSADRAIN, &raw) != 0) {
    error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
    return nullptr;
  }

  shared.input = inputFd;
  shared.output = outputFd;
  shared.original = original;
  shared.rawModes = raw;
  std::unique_ptr<TerminalSession> session(new TerminalSession(inputFd, outputFd));
  shared.display.store(session->display_.get());
  shared.open.store(true);
  installHandlers();
  enterRaw();
  return session;
}

TerminalSession::TerminalSession(int inputFd, int outputFd)
    : input_(inputFd), output_(outputFd), port_(std::make_unique<FdTerminalPort>(outputFd)),
      display_(std::make_unique<TerminalDisplay>(*port_)) {}

TerminalSession::~TerminalSession() { close(); }

Display& TerminalSession::display() { return *display_; }

void TerminalSession::wakeOnSignals(Clock* clock) { shared.waker.store(clock); }

void TerminalSession::startKeyReader(Keyboard& keyboard) {
  if (!reader_ && !closed_) reader_ = std::make_unique<KeyReader>(input_, keyboard);
}

void TerminalSession::close(const Screen* last) {
  if (closed_) return;
  closed_ = true;
  if (reader_) reader_->stop();
  if (last) display_->present(*last, true);
  restoreTerminal();
  uninstallHandlers();
  shared.waker.store(nullptr);
  shared.display.store(nullptr);
  shared.open.store(false);
}

}  // namespace tolvane
