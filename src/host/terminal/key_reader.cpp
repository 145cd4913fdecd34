#include "host/terminal/key_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace tolvane {

namespace {

constexpr std::size_t readChunkBytes = 256;
constexpr std::size_t maxBacklogBytes = 4096;
constexpr std::uint8_t ctrlCByte = 0x03, ctrlSByte = 0x13;

int millisecondsUntil(KeyDecoder::Time deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

KeyReader::KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience,
                     Hooks hooks)
    : input_(inputFd), keyboard_(keyboard), patience_(patience), hooks_(std::move(hooks)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (int open : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGTTIN}) sigdelset(&blocked, open);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  keyboard_.onRoom([this] {
    if (waitingForRoom_.load()) poke();
  });
}

KeyReader::~KeyReader() {
  stop();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void KeyReader::stop() {
  if (stopping_.exchange(true)) {
    if (thread_.joinable()) thread_.join();
    return;
  }
  keyboard_.onRoom({});
  poke();
  if (thread_.joinable()) thread_.join();
}

void KeyReader::poke() {
  const char wake = 1;
  [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);  // full: one is owed
}

bool KeyReader::poked() {
  char drained[64];
  while (::read(wakeRead_, drained, sizeof drained) > 0) {
  }
  return stopping_.load();
}

bool KeyReader::readInput() {
  std::uint8_t bytes[readChunkBytes];
  const ssize_t n = ::read(input_, bytes, sizeof bytes);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    inputEnded_ = true;  // the terminal is gone
    return false;
  }
  if (n < 0) return true;
  const auto count = static_cast<std::size_t>(n);
  if (backlogBytes_ >= maxBacklogBytes) {
    // Far behind: these keys are dropped, but the hook still sees every one of them, so
    // Ctrl+C behind a flood acts at once.
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == ctrlCByte) keyboard_.pressBreak();
      else if (bytes[i] == ctrlSByte) keyboard_.pressPause();
      else keyboard_.notePress();
    }
    gap_ = true;
    return true;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == ctrlCByte) {
      keyboard_.pressBreak();
      ++breaksAhead_;
    }
  backlog_.push_back({std::vector<std::uint8_t>(bytes, bytes + count), std::chrono::steady_clock::now(), gap_});
  gap_ = false;
  backlogBytes_ += count;
  return true;
}

bool KeyReader::deliver(Keystroke key, std::chrono::steady_clock::time_point arrived, bool repeat) {
  if (dropping_) {
    dropping_ = !keyboard_.push(key, repeat);
    return true;
  }
  // Counted from the key's arrival, not from its turn: keys that come faster than the
  // program takes them (a held key in play) are dropped rather than queued ever longer.
  const auto deadline = arrived + patience_;
  // Set before the buffer is looked at: a key taken after the look pokes the poll below.
  waitingForRoom_.store(true);
  while (keyboard_.size() >= Keyboard::bufferCapacity) {
    const int left = millisecondsUntil(deadline);
    if (left == 0) break;
    // Wait for room, but keep reading so a Ctrl+C typed meanwhile is raised at once; the
    // backlog is bounded, beyond it bytes are dropped.
    pollfd fds[2] = {{inputEnded_ ? -1 : input_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, left);
    if ((fds[1].revents != 0 && poked()) || stopping_.load()) {
      waitingForRoom_.store(false);
      return false;
    }
    if (ready > 0 && fds[0].revents != 0) readInput();
  }
  waitingForRoom_.store(false);
  dropping_ = !keyboard_.push(key, repeat);  // counts the press; dropped when no room came in time
  return true;
}

void KeyReader::run() {
  KeyDecoder decoder;
  std::vector<KeyEvent> events;

  while (!stopping_.load()) {
    if (backlog_.empty()) {
      if (inputEnded_ && !decoder.pending()) {
        if (hooks_.inputEnded) hooks_.inputEnded();
        return;
      }
      const auto deadline = decoder.deadline();
      pollfd fds[2] = {{inputEnded_ ? -1 : input_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, deadline ? millisecondsUntil(*deadline) : -1);
      if (ready < 0 && errno != EINTR) return;
      if ((fds[1].revents != 0 && poked()) || stopping_.load()) return;
      if (ready > 0 && fds[0].revents != 0) readInput();
    }

    events.clear();
    // When the keys just decoded came (a resolved Esc: now).
    auto arrived = std::chrono::steady_clock::now();
    if (!backlog_.empty()) {
      Chunk chunk = std::move(backlog_.front());
      arrived = chunk.arrived;
      backlog_.pop_front();
      backlogBytes_ -= chunk.bytes.size();
      // Bytes were dropped before this chunk: a sequence left open is not joined to it.
      if (chunk.afterGap) decoder.expire(KeyDecoder::Time::max(), events);
      decoder.feed(chunk.bytes, chunk.arrived, events);
    }
    // With more bytes waiting, their arrival time (fed with them) decides the Esc wait.
    if (backlog_.empty()) decoder.expire(std::chrono::steady_clock::now(), events);

    // A terminal sends a held key's repeats one by one, far apart; keys that come together
    // (typed ahead in one burst, pasted) are presses of their own, never repeats.
    bool firstKey = true;
    for (const KeyEvent& event : events) {
      switch (event.kind) {
        case KeyEvent::Kind::key:
          if (!deliver(event.key, arrived, std::exchange(firstKey, false))) return;
          break;
        case KeyEvent::Kind::breakKey:
          if (breaksAhead_ > 0) --breaksAhead_;
          else keyboard_.pressBreak();
          break;
        case KeyEvent::Kind::pauseKey: keyboard_.pressPause(); break;
        case KeyEvent::Kind::suspendKey:
          if (hooks_.suspend) hooks_.suspend();
          break;
        case KeyEvent::Kind::ignored: keyboard_.notePress(); break;
      }
    }
  }
}

}  // namespace tolvane
