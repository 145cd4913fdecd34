// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/keyboard.h"

#include <utility>

namespace tolvane {

bool Keyboard::take(Keystroke key, bool repeat) {
  if (repeat && mergeRepeats_ && !buffer_.empty() && buffer_.back() == key) return true;
  if (buffer_.size() >= bufferCapacity) return false;
  buffer_.push_back(key);
  return true;
}

bool Keyboard::push(Keystroke key, bool repeat) {
  bool taken;
  {
    std::lock_guard lock(mutex_);
    taken = take(key, repeat);
  }
  notePress();  // after the keystroke is in: the woken wait finds it
  return taken;
}

bool Keyboard::pushWaiting(Keystroke key, std::chrono::milliseconds patience) {
  bool taken;
  {
    std::unique_lock lock(mutex_);
    room_.wait_for(lock, patience, [&] {
      return buffer_.size() < bufferCapacity || (mergeRepeats_ && buffer_.back() == key);
    });
    taken = take(key, true);
  }
  notePress();
  return taken;
}

void Keyboard::mergeRepeats(bool on) {
  std::lock_guard lock(mutex_);
  mergeRepeats_ = on;
}

void Keyboard::onRoom(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  roomNotify_ = std::move(notify);
}

std::optional<Keystroke> Keyboard::pop() {
  // Right after a look that found keys (a frame's hold, then its read) the front is taken
  // as it is: what came in between is fetched at the next look.
  if (look_ && !std::exchange(sawKeys_, false)) look_();
  std::function<void()> notify;
  std::optional<Keystroke> key;
  {
    std::lock_guard lock(mutex_);
    if (buffer_.empty()) return std::nullopt;
    key = buffer_.front();
    buffer_.pop_front();
    room_.notify_all();
    notify = roomNotify_;
  }
  if (notify) notify();
  return key;
}

bool Keyboard::empty() const {
  if (look_) look_();
  std::lock_guard lock(mutex_);
  sawKeys_ = look_ && !buffer_.empty();
  return buffer_.empty();
}

std::size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

void Keyboard::clear() {
  std::function<void()> notify;
  sawKeys_ = false;
  {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    room_.notify_all();
    notify = roomNotify_;
  }
  if (notify) notify();
}

}  // namespace tolvane
