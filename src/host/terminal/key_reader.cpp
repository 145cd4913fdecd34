// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/key_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

namespace tolvane {

namespace {

constexpr std::size_t readChunkBytes = 4096;  // a terminal's whole input queue
constexpr std::size_t maxReadPerCall = 16 * readChunkBytes;  // a flood cannot hold the program
constexpr std::size_t maxWaitingEvents = 4096;
constexpr std::uint8_t ctrlCByte = 0x03, ctrlSByte = 0x13;

}  // namespace

KeyReader::KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience, Hooks hooks, Now now)
    : input_(inputFd), now_(now), keyboard_(keyboard), patience_(patience), hooks_(std::move(hooks)) {
  const int flags = ::fcntl(inputFd, F_GETFL);
  nonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool KeyReader::look(bool heldBack) {
  const bool drained = readAvailable(false, heldBack);
  afterRead();
  return drained;
}

bool KeyReader::read(bool heldBack) { return readAvailable(true, heldBack); }

void KeyReader::afterRead() {
  deliver(now_());
  runHooks();
}

std::optional<KeyReader::Time> KeyReader::deadline() const {
  std::optional<Time> at = decoder_.deadline();
  if (!waiting_.empty()) {
    const Time patienceEnds = waiting_.front().arrived + patience_;
    at = at ? std::min(*at, patienceEnds) : patienceEnds;
  }
  return at;
}

bool KeyReader::readAvailable(bool known, bool heldBack) {
  std::size_t total = 0;
  bool hungUp = false;
  while (!ended_) {
    if (!known && !nonBlocking_) {  // a read that finds nothing must not wait
      pollfd fd{input_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || fd.revents == 0) return true;
      hungUp = (fd.revents & (POLLHUP | POLLERR)) != 0;
    }
    std::uint8_t bytes[readChunkBytes];
    const ssize_t n = ::read(input_, bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ended_ = endOwed_ = true;  // the terminal is gone
      return false;
    }
    if (n < 0) return errno == EAGAIN;
    const auto count = static_cast<std::size_t>(n);
    take(bytes, count, heldBack);
    total += count;
    // Less than asked for: that was all there was, and after it only the end may follow.
    if (count < sizeof bytes && !hungUp) return true;
    if (total >= maxReadPerCall) return false;
    known = false;
  }
  return false;
}

void KeyReader::take(const std::uint8_t* bytes, std::size_t count, bool heldBack) {
  if (waiting_.size() >= maxWaitingEvents) {
    // Far behind: these keys are dropped, but every one of them is still seen, so Ctrl+C
    // behind a flood acts at once.
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == ctrlCByte) keyboard_.pressBreak();
      else if (bytes[i] == ctrlSByte) keyboard_.pressPause();
      else keyboard_.notePress();
    }
    gap_ = true;
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == ctrlCByte) {
      keyboard_.pressBreak();
      ++breaksAhead_;
    }
  const Time arrived = now_();
  events_.clear();
  // Bytes were dropped before these: a sequence left open is not joined to them.
  if (std::exchange(gap_, false)) decoder_.expire(Time::max(), events_);
  decoder_.feed(std::span(bytes, count), arrived, events_);
  // Keys that come together (typed ahead in one burst, pasted) are presses of their own,
  // unless the terminal held them back.
  bool firstKey = true;
  for (const KeyEvent& event : events_) {
    const bool key = event.kind == KeyEvent::Kind::key;
    const bool together = !heldBack && key && !std::exchange(firstKey, false);
    waiting_.push_back({event, arrived, key && repeatOf(event, arrived, together)});
  }
}

void KeyReader::deliver(Time now) {
  events_.clear();
  // A lone Esc once its wait has passed; at the end of the input nothing can follow it.
  decoder_.expire(ended_ ? Time::max() : now, events_);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const KeyEvent& event = events_[i];
    const bool key = event.kind == KeyEvent::Kind::key;
    waiting_.push_back({event, now, key && repeatOf(event, now, i > 0)});
  }

  while (!waiting_.empty()) {
    const Waiting& w = waiting_.front();
    switch (w.event.kind) {
      case KeyEvent::Kind::key:
        // Counted from the key's arrival, not from its turn: keys that come faster than the
        // program takes them (a held key in play) are dropped rather than queued ever longer.
        if (!dropping_ && keyboard_.size() >= Keyboard::bufferCapacity && now < w.arrived + patience_)
          return;
        dropping_ = !keyboard_.push(w.event.key, w.repeat);  // counts the press
        break;
      case KeyEvent::Kind::breakKey:
        if (breaksAhead_ > 0) --breaksAhead_;
        else keyboard_.pressBreak();
        break;
      case KeyEvent::Kind::pauseKey: keyboard_.pressPause(); break;
      case KeyEvent::Kind::suspendKey: ++suspendsOwed_; break;
      case KeyEvent::Kind::ignored: keyboard_.notePress(); break;
      case KeyEvent::Kind::noPress: break;
      case KeyEvent::Kind::keyProtocol: keyProtocolOwed_ = true; break;
    }
    waiting_.pop_front();
  }
}

bool KeyReader::repeatOf(const KeyEvent& event, Time at, bool together) {
  const bool guessed = guess_.repeat(event.key, at, together);
  // What the terminal says, where it says it.
  return event.stroke == KeyEvent::Stroke::unknown ? guessed : event.stroke == KeyEvent::Stroke::repeat;
}

void KeyReader::runHooks() {
  if (std::exchange(keyProtocolOwed_, false) && hooks_.keyProtocol) hooks_.keyProtocol();
  for (; suspendsOwed_ > 0; --suspendsOwed_)
    if (hooks_.suspend) hooks_.suspend();
  if (endOwed_ && waiting_.empty() && !decoder_.pending()) {
    endOwed_ = false;
    if (hooks_.inputEnded) hooks_.inputEnded();
  }
}

}  // namespace tolvane
