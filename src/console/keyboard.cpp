#include "console/keyboard.h"

namespace tolvane {

bool Keyboard::push(Keystroke key) {
  notePress();
  std::lock_guard lock(mutex_);
  if (buffer_.size() >= bufferCapacity) return false;
  buffer_.push_back(key);
  return true;
}

bool Keyboard::pushWaiting(Keystroke key, std::chrono::milliseconds patience) {
  notePress();
  std::unique_lock lock(mutex_);
  if (!room_.wait_for(lock, patience, [&] { return buffer_.size() < bufferCapacity; }))
    return false;
  buffer_.push_back(key);
  return true;
}

std::optional<Keystroke> Keyboard::pop() {
  std::lock_guard lock(mutex_);
  if (buffer_.empty()) return std::nullopt;
  Keystroke key = buffer_.front();
  buffer_.pop_front();
  room_.notify_all();
  return key;
}

bool Keyboard::empty() const {
  std::lock_guard lock(mutex_);
  return buffer_.empty();
}

std::size_t Keyboard::size() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

void Keyboard::clear() {
  std::lock_guard lock(mutex_);
  buffer_.clear();
  room_.notify_all();
}

}  // namespace tolvane
