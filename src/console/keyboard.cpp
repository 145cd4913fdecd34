// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/keyboard.h"

#include <algorithm>
#include <utility>

namespace tolvane {

bool Keyboard::take(Keystroke key, bool repeat) {
  // In play one repeat of a key waits at most: the frames would show the ones behind it
  // after the release.
  if (repeat && staleBefore_ &&
      std::any_of(buffer_.begin(), buffer_.end(), [&](const Stroke& s) { return s.repeat && s.key == key; }))
    return true;
  if (buffer_.size() >= bufferCapacity) {
    dropStale();
    if (buffer_.size() >= bufferCapacity) return false;
  }
  const Clock* clock = waker_.load();
  buffer_.push_back({key, repeat, clock ? clock->programNanoseconds() : 0});
  return true;
}

void Keyboard::dropStale() const {
  if (!staleBefore_) return;
  while (!buffer_.empty() && buffer_.front().repeat && buffer_.front().arrived < *staleBefore_)
    buffer_.pop_front();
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

bool Keyboard::pushWaiting(Keystroke key, std::chrono::milliseconds patience, bool repeat) {
  bool taken;
  {
    std::unique_lock lock(mutex_);
    room_.wait_for(lock, patience, [&] { return buffer_.size() < bufferCapacity; });
    taken = take(key, repeat);
  }
  notePress();
  return taken;
}

void Keyboard::staleRepeatsBefore(std::int64_t programNs) {
  std::lock_guard lock(mutex_);
  staleBefore_ = programNs;
}

void Keyboard::stopRepeatLimit() {
  std::lock_guard lock(mutex_);
  staleBefore_.reset();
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
    dropStale();
    if (buffer_.empty()) return std::nullopt;
    key = buffer_.front().key;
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
  dropStale();
  sawKeys_ = look_ && !buffer_.empty();
  return buffer_.empty();
}

std::size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  dropStale();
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
