// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "console/steady_now.h"
#include "host/real_clock.h"
#include "host/terminal/key_reader.h"
#include "host/terminal/terminal_display.h"

namespace tolvane {

namespace {

constexpr std::string_view enterBytes = "\x1b[?25l";  // the cursor stays hidden in play
// The progressive keyboard protocol: asked for its flags, then the device attributes, which
// every terminal answers, so one that knows nothing of the protocol answers only those
// and keeps the timing rule. One that answers gets its mode pushed with the event types
// reported (repeats and releases of the keys sent as sequences), popped on every way out.
constexpr std::string_view keyProtocolQuery = "\x1b[?u\x1b[c";
constexpr std::string_view keyProtocolPush = "\x1b[>2u";

// A terminal that takes no byte for this long, while the program wants out, has stopped
// reading; the ending's writes never take longer than endingWriteCap in all.
constexpr long stallLimitMs = 60;
constexpr long endingWriteCapMs = 1000;
// The longest rest that need not see the keys and is slept without watching the terminal:
// longer than any tune's wait in play (170 ms), short beside a person's reaction to a hang-up.
constexpr std::int64_t plainSleepNanoseconds = 250'000'000;

// Every signal whose default action ends the process: the terminal is given back first,
// then the process ends by the same signal. A `fault` comes from the program's own
// instruction and cannot be ignored away; any other one found ignored (nohup, a parent's
// choice) stays ignored. SIGXFSZ is not here: the program ignores it, so a file grown past
// the limit is a write that fails ("Disk full") rather than a death.
struct EndingSignal {
  int number;
  bool fault;
};
constexpr EndingSignal endingSignals[] = {
    {SIGHUP, false},  {SIGINT, false},  {SIGQUIT, false},   {SIGTERM, false}, {SIGPIPE, false},
    {SIGALRM, false}, {SIGUSR1, false}, {SIGUSR2, false},   {SIGVTALRM, false},
    {SIGPROF, false}, {SIGXCPU, false}, {SIGIO, false},     {SIGPWR, false},
#ifdef SIGSTKFLT
    {SIGSTKFLT, false},
#endif
    {SIGILL, true},   {SIGTRAP, true},  {SIGABRT, true},    {SIGBUS, true},   {SIGFPE, true},
    {SIGSEGV, true},  {SIGSYS, true},
};

// The table above, then every real-time signal (their default action ends the process too).
template <typename F>
void forEachEndingSignal(F&& each) {
  for (const EndingSignal& s : endingSignals) each(s.number, s.fault);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig, false);
}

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
  // The presentation being written or held half-sent, so that a handler can write it again
  // whole; `rewritten` then tells the writer to leave the rest. `writeUnderWay`: a thread is
  // inside its write calls.
  std::atomic<const char*> writing{nullptr};
  std::atomic<std::size_t> writingSize{0};
  std::atomic<bool> rewritten{false};
  std::atomic<bool> writeUnderWay{false};
  // The clock a waiting loop rests on: a redraw the handlers ask for must not wait for a key.
  std::atomic<Clock*> waker{nullptr};
  // Ctrl+Z asked for the stop: the handler stops the whole job once the terminal is back.
  std::atomic<bool> stopJob{false};
  // The keyboard protocol's mode is pushed while raw: the restore pops it.
  std::atomic<bool> keyProtocol{false};
  // The output is the user's own description (fallback), with these flags as found.
  bool sharedDescription = false;
  int outputFlags = 0;
};
Shared shared;
// Set on the thread inside a presentation's write calls: only a handler on that thread has
// interrupted them (a handler elsewhere would interleave with them).
thread_local bool writingHere = false;

long nowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// How long the writes of one ending may wait for the terminal. Async-signal-safe.
struct WriteBudget {
  long start = nowMs();
  long lastProgress = start;
  // Milliseconds left to wait for room now; 0 when the terminal is given up on.
  int waitLeft() const {
    const long now = nowMs();
    const long left = std::min(lastProgress + stallLimitMs, start + endingWriteCapMs) - now;
    return left > 0 ? static_cast<int>(left) : 0;
  }
};

// Writes on the non-blocking descriptor, waiting for room within `budget`: a terminal that
// stopped reading cannot hold an ending. Async-signal-safe.
void writeAll(int fd, const char* bytes, std::size_t len, WriteBudget& budget) {
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n > 0) {
      bytes += n;
      len -= static_cast<std::size_t>(n);
      budget.lastProgress = nowMs();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      const int left = budget.waitLeft();
      if (left == 0) return;
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, left);
    } else {
      return;
    }
  }
}

// Async-signal-safe. A presentation cut off by the signal, or held half-sent because the
// terminal was slow, may have stopped inside a sequence or a glyph and left half a screen:
// it goes out again whole, so the restore bytes are read as such and the last screen stays
// complete.
void finishInterruptedWrite(WriteBudget& budget) {
  const char* bytes = shared.writing.load();
  if (bytes == nullptr || shared.rewritten.load() || (shared.writeUnderWay.load() && !writingHere))
    return;
  char prefix[rewritePrefixCapacity];
  const TerminalDisplay* display = shared.display.load();
  writeAll(shared.output, prefix, display ? display->rewritePrefix(prefix, sizeof prefix) : 0,
           budget);
  writeAll(shared.output, bytes, shared.writingSize.load(), budget);
  shared.rewritten.store(true);
}

// Only when the output shares the user's open file description (it could not be opened
// again): non-blocking while we hold the terminal, as the user had it otherwise.
// Async-signal-safe.
void setSharedNonBlocking(bool on) {
  if (!shared.sharedDescription) return;
  ::fcntl(shared.output, F_SETFL, on ? shared.outputFlags | O_NONBLOCK : shared.outputFlags);
}

// Async-signal-safe; does its work once per raw period. Never waits for the terminal to
// drain (TCSANOW): one that stopped reading would hold the ending for good.
void restoreTerminal() {
  if (!shared.raw.exchange(false)) return;
  WriteBudget budget;
  finishInterruptedWrite(budget);
  char bytes[restoreBytesCapacity];
  const TerminalDisplay* display = shared.display.load();
  const std::size_t len = restoreBytes(
      display ? display->exitRow() : 0, display ? display->terminalRows() : 0, bytes, sizeof bytes,
      display ? display->cursorControl() : CursorControl::decscusr, shared.keyProtocol.load(),
      display ? display->charset() : Charset::utf8);
  writeAll(shared.output, bytes, len, budget);
  ::tcsetattr(shared.input, TCSANOW, &shared.original);
  setSharedNonBlocking(false);
}

// Async-signal-safe.
void enterRaw() {
  ::tcsetattr(shared.input, TCSANOW, &shared.rawModes);
  setSharedNonBlocking(true);
  WriteBudget budget;
  writeAll(shared.output, enterBytes.data(), enterBytes.size(), budget);
  if (shared.keyProtocol.load()) writeAll(shared.output, keyProtocolPush.data(), keyProtocolPush.size(), budget);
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
  // Ctrl+Z stops the whole job, but only now that the terminal is the user's again: had the
  // rest of it (a `make play`) stopped first, the shell would take the terminal back while
  // we still set its modes, and our tcsetattr would stop us again after fg (SIGTTOU).
  if (shared.stopJob.exchange(false)) ::kill(0, SIGTSTP);
  else ::raise(SIGTSTP);  // stops here until SIGCONT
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

void onResize(int) {
  if (TerminalDisplay* display = shared.display.load()) display->noteResize();
  if (Clock* clock = shared.waker.load()) clock->wake();
}

// Ctrl+Z: what the terminal's suspend character does, to the whole job (a `make play`
// stops with the game, so the shell gets the terminal back). Our own stop handler goes
// first and passes it on to the job.
void suspendJob() {
  shared.stopJob.store(true);
  ::kill(::getpid(), SIGTSTP);
}

// The terminal's input is gone (end of file, EIO, hang-up): nothing can ever reach the
// program again, so it ends as SIGHUP ends it, also when SIGHUP is ignored (nohup).
void hangUp() {
  restoreTerminal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGHUP, &action, nullptr);
  unblock(SIGHUP);
  ::raise(SIGHUP);
  ::_exit(128 + SIGHUP);  // not reached: the default action ends the process
}

// A descriptor of our own for the terminal behind `fd` (`access`: O_RDONLY or O_WRONLY),
// non-blocking without touching the user's: the shell shares the one we were given. For
// the output, so a write never blocks; for the input, so a look at the keys is one read.
// -1 when the terminal cannot be opened again.
int openOwn(int fd, int access) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat given {}, opened {};
  if (::fstat(fd, &given) != 0 || ::fstat(own, &opened) != 0 || given.st_rdev != opened.st_rdev ||
      !::isatty(own)) {
    ::close(own);
    return -1;
  }
  return own;
}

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
  forEachEndingSignal([](int sig, bool fault) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (!fault && current.sa_handler == SIG_IGN) return;
    install(sig, onEndingSignal, 0);
  });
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

// The presentations' way to the terminal. The descriptor is non-blocking, and during the
// program a write never waits for the terminal: what it does not take now is kept and sent
// first by the next flush, and the display composes nothing new meanwhile, so a terminal
// that reads slowly (or not at all) costs the program no time. Only the session's ending
// waits for room, for a terminal that keeps taking bytes (stallLimit) and for at most
// endingWriteCap in all.
class FdTerminalPort : public TerminalPort {
 public:
  explicit FdTerminalPort(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override;
  bool flush() override;
  TerminalSize size() override {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return {ws.ws_row, ws.ws_col};
  }
  int fd() const { return fd_; }
  bool holding() const { return !held_.empty(); }
  void endSession() {
    ending_ = true;
    budget_ = WriteBudget{};
  }

 private:
  // Sends from the front of `bytes` what the terminal takes (waiting only while ending);
  // how many bytes went out.
  std::size_t send(std::string_view bytes);
  void release();

  int fd_;
  bool ending_ = false;
  WriteBudget budget_;  // the ending's
  std::string held_;    // the presentation the terminal has not taken all of, or empty
  std::size_t sent_ = 0;
};

// The keys on the program's own thread: read when the program looks at the keyboard and
// while it rests. A rest that need not see them (Keyboard::Unheeded: short and timed)
// does not watch the terminal: what comes meanwhile, the break and pause keys too, waits
// in the terminal's queue until the rest ends, costing no wake-up, and a hang-up is seen
// then. Wakes made while the keys are taken in are noted by the clock (RealClock::Intake),
// not written. A look just after a rest or a read found the terminal empty reads nothing
// more: a frame looks several times between its rests, and what comes that moment later
// the next rest sees at once. Any other rest also brings the display up to date when the
// terminal takes output again or a resize's redraw falls due, since a wait for a person
// presents nothing until it is woken.
class TerminalInput : public RealClock::RestInput {
 public:
  // `clock`: the one whose rests watch these keys (nullptr: none).
  TerminalInput(int fd, Keyboard& keyboard, KeyReader::Hooks hooks, RealClock* clock,
                TerminalDisplay& display, FdTerminalPort& port)
      : reader_(fd, keyboard, KeyReader::defaultPatience, std::move(hooks)), keyboard_(keyboard),
        clock_(clock), display_(display), port_(port) {}
  Watch beforeSleep(std::int64_t& timeout) override;
  void afterSleep(Found found) override;
  void look() {
    const RealClock::Intake intake(clock_);
    if (!unheard_ && steadyNow() < emptyUntil_) return reader_.afterRead();
    noteEmpty(reader_.look(std::exchange(unheard_, false)));
  }
  int fd() const { return reader_.fd(); }

 private:
  // How long a terminal found empty counts as empty for the looks that follow.
  static constexpr std::chrono::microseconds emptyFor{1000};
  void noteEmpty(bool empty) {
    emptyUntil_ = empty ? steadyNow() + emptyFor : std::chrono::steady_clock::time_point{};
  }

  KeyReader reader_;
  Keyboard& keyboard_;
  RealClock* clock_;
  TerminalDisplay& display_;
  FdTerminalPort& port_;
  // A rest that did not listen ran since the last read: what waits came at unknown times.
  bool unheard_ = false;
  std::chrono::steady_clock::time_point emptyUntil_{};
};

RealClock::RestInput::Watch TerminalInput::beforeSleep(std::int64_t& timeout) {
  if (!keyboard_.heeded()) {
    unheard_ = true;
    // A short one (a frame's hold, a tune's wait) is a plain sleep: a hang-up is seen when
    // it ends. A longer one still ends at a hang-up.
    if (timeout >= 0 && timeout <= plainSleepNanoseconds) return {-1, false, true};
    return {reader_.fd(), false};
  }
  if (std::exchange(unheard_, false)) noteEmpty(reader_.look(true));  // what came while nobody listened
  const auto now = steadyNow();
  auto until = [&](std::chrono::steady_clock::time_point at) {
    const auto left = std::max<std::int64_t>(0, (at - now).count());
    if (timeout < 0 || left < timeout) timeout = left;
  };
  if (const auto at = reader_.deadline()) until(*at);
  if (const auto at = display_.due()) until(*at);
  return {reader_.fd(), true, false, port_.holding() ? port_.fd() : -1};
}

void TerminalInput::afterSleep(Found found) {
  if (found == Found::ready) noteEmpty(reader_.read(std::exchange(unheard_, false)));
  else if (found == Found::nothing && !unheard_) noteEmpty(true);  // it watched for keys
  reader_.afterRead();
  display_.catchUp();
}

void FdTerminalPort::release() {
  shared.writing.store(nullptr);
  shared.rewritten.store(false);
  held_.clear();
  sent_ = 0;
}

std::size_t FdTerminalPort::send(std::string_view bytes) {
  std::size_t done = 0;
  writingHere = true;
  shared.writeUnderWay.store(true);
  while (done < bytes.size() && !shared.rewritten.load()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      budget_.lastProgress = nowMs();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN && ending_) {
      const int left = budget_.waitLeft();
      if (left == 0) break;
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, left);
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      done = bytes.size();  // the terminal is gone: nothing left to show it on
    }
  }
  shared.writeUnderWay.store(false);
  writingHere = false;
  return done;
}

void FdTerminalPort::write(std::string_view bytes) {
  // The display hands over a presentation only once flush() found nothing held.
  shared.writingSize.store(bytes.size());
  shared.writing.store(bytes.data());
  const std::size_t sent = send(bytes);
  if (sent == bytes.size() || shared.rewritten.load()) return release();
  // Kept whole, so that a signal handler can write it again whole; the bytes of `bytes`
  // stay the display's until its next composition, so the handler may read either.
  held_.assign(bytes);
  sent_ = sent;
  shared.writingSize.store(held_.size());
  shared.writing.store(held_.data());
}

bool FdTerminalPort::flush() {
  if (held_.empty()) return true;
  if (!shared.rewritten.load()) sent_ += send(std::string_view(held_).substr(sent_));
  // All out, or a signal handler wrote it again whole meanwhile.
  if (sent_ < held_.size() && !shared.rewritten.load()) return false;
  release();
  return true;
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
  if (::tcsetattr(inputFd, TCSANOW, &raw) != 0) {
    error = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
    return nullptr;
  }

  const int ownOutput = openOwn(outputFd, O_WRONLY);
  shared.input = inputFd;
  shared.output = ownOutput >= 0 ? ownOutput : outputFd;
  shared.sharedDescription = ownOutput < 0;
  shared.outputFlags = ownOutput < 0 ? ::fcntl(outputFd, F_GETFL) : 0;
  shared.original = original;
  shared.rawModes = raw;
  std::unique_ptr<TerminalSession> session(new TerminalSession(inputFd, shared.output));
  session->ownOutput_ = ownOutput;
  shared.display.store(session->display_.get());
  shared.open.store(true);
  shared.keyProtocol.store(false);
  installHandlers();
  enterRaw();
  WriteBudget budget;
  writeAll(shared.output, keyProtocolQuery.data(), keyProtocolQuery.size(), budget);
  return session;
}

TerminalSession::TerminalSession(int inputFd, int outputFd)
    : input_(inputFd), output_(outputFd), port_(std::make_unique<FdTerminalPort>(outputFd)),
      display_(std::make_unique<TerminalDisplay>(
          *port_, steadyNow,
          cursorControlFor(std::getenv("TERM")), charsetFor(std::getenv("TERM"), localeIsUtf8()))) {}

TerminalSession::~TerminalSession() { close(); }

Display& TerminalSession::display() { return *display_; }

void TerminalSession::wakeOnSignals(Clock* clock) { shared.waker.store(clock); }

void TerminalSession::startKeyReader(Keyboard& keyboard, RealClock* clock) {
  if (keys_ || closed_) return;
  ownInput_ = openOwn(input_, O_RDONLY);
  keys_ = std::make_unique<TerminalInput>(ownInput_ >= 0 ? ownInput_ : input_, keyboard,
                                          KeyReader::Hooks{suspendJob, hangUp, [port = port_.get()] {
                                            // Once: pushed now, popped by every restore. Marked
                                            // before the write: a signal during it pops it too
                                            // (a pop with nothing pushed leaves the default).
                                            if (shared.keyProtocol.load() || !port->flush()) return;
                                            shared.keyProtocol.store(true);
                                            port->write(keyProtocolPush);
                                          }},
                                          clock,
                                          *display_, *port_);
  keyboard_ = &keyboard;
  clock_ = clock;
  keyboard.onLook([keys = keys_.get()] { keys->look(); });
  if (clock) clock->watchInput(keys_.get());
}

void TerminalSession::close(const Screen* last) {
  if (closed_) return;
  closed_ = true;
  if (keyboard_) keyboard_->onLook({});
  if (clock_) clock_->watchInput(nullptr);
  port_->endSession();
  if (last) display_->present(*last, true);
  restoreTerminal();
  uninstallHandlers();
  shared.waker.store(nullptr);
  shared.display.store(nullptr);
  shared.open.store(false);
  if (ownOutput_ >= 0) ::close(ownOutput_);
  ownOutput_ = -1;
  keys_.reset();
  if (ownInput_ >= 0) ::close(ownInput_);
  ownInput_ = -1;
}

}  // namespace tolvane
