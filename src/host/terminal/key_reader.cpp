#include "host/terminal/key_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace tolvane {

namespace {

constexpr std::size_t readChunkBytes = 256;
constexpr std::uint8_t ctrlCByte = 0x03;

int millisecondsUntil(KeyDecoder::Time deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

KeyReader::KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience)
    : input_(inputFd), keyboard_(keyboard), patience_(patience) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];

  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&blocked, crash);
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
  const char wake = 1;
  [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
  if (thread_.joinable()) thread_.join();
}

void KeyReader::run() {
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  std::uint8_t bytes[readChunkBytes];
  int breaksAhead = 0;    // breaks already raised for bytes still being decoded
  bool dropping = false;  // a keystroke found no room: drop the rest of the backlog

  while (!stopping_.load()) {
    const auto deadline = decoder.deadline();
    pollfd fds[2] = {{input_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, deadline ? millisecondsUntil(*deadline) : -1);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0 || stopping_.load()) return;

    events.clear();
    const auto now = std::chrono::steady_clock::now();
    if (ready > 0 && fds[0].revents != 0) {
      const ssize_t n = ::read(input_, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // terminal gone
      const auto count = n > 0 ? static_cast<std::size_t>(n) : 0;
      // Ctrl+Break overtakes everything typed before it in this chunk.
      for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] == ctrlCByte) {
          keyboard_.pressBreak();
          ++breaksAhead;
        }
      decoder.feed(std::span<const std::uint8_t>(bytes, count), now, events);
    }
    decoder.expire(now, events);

    for (const KeyEvent& event : events) {
      switch (event.kind) {
        case KeyEvent::Kind::key:
          dropping = !(dropping ? keyboard_.push(event.key)
                                : keyboard_.pushWaiting(event.key, patience_));
          break;
        case KeyEvent::Kind::breakKey:
          if (breaksAhead > 0) --breaksAhead;
          else keyboard_.pressBreak();
          break;
        case KeyEvent::Kind::pauseKey: keyboard_.pressPause(); break;
        case KeyEvent::Kind::ignored: keyboard_.notePress(); break;
      }
    }
  }
}

}  // namespace tolvane
