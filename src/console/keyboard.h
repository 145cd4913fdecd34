// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard as the program sees it: the 15-keystroke type-ahead buffer and the flags the
// keyboard hook sets (break, pause, any key press). The host's key reader is the only writer
// of keystrokes and flags; the program's thread is the only reader. Thread-safe. The break
// and pause keys, and any key while a wait for keys is under way, wake the clock's rest, so
// a waiting loop sees them at once. A host that reads its keys on the program's own thread
// fetches them when the program looks (onLook) and while it rests.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "console/host.h"

namespace tolvane {

// A keystroke: character code and scan code. Code 0 marks an extended key.
struct Keystroke {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  bool operator==(const Keystroke&) const = default;
};

namespace scan {
inline constexpr std::uint8_t up = 72, down = 80, left = 75, right = 77;
inline constexpr std::uint8_t home = 71, end = 79, pageUp = 73, pageDown = 81;
inline constexpr std::uint8_t insert = 82, del = 83;
inline constexpr std::uint8_t ctrlLeft = 115, ctrlRight = 116, ctrlEnd = 117, ctrlHome = 119;
inline constexpr std::uint8_t f1 = 59, f10 = 68, f11 = 133, f12 = 134;
inline constexpr std::uint8_t shiftTab = 15;
}  // namespace scan

class Keyboard {
 public:
  static constexpr std::size_t bufferCapacity = 15;

  // Puts a keystroke into the buffer and counts it as a key press; false when full.
  // `repeat`: the keyboard's auto-repeat of a held key, not a press of its own (as exactly
  // as the host can tell); it arrived now, on the clock's program time line.
  bool push(Keystroke key, bool repeat = false);
  // As push, but waits up to `patience` for room first (so a pasted line is not lost),
  // then drops the keystroke.
  bool pushWaiting(Keystroke key, std::chrono::milliseconds patience, bool repeat = false);
  // The program's looks at the buffer: both first fetch what the host holds (onLook), but
  // a pop right after a look that found keys takes the front as it is.
  std::optional<Keystroke> pop();
  bool empty() const;
  std::size_t size() const;
  void clear();

  // During play a frame takes one key, and a held key's repeats (25 to 40 a second) must
  // not keep the player moving after the release: from here on a repeat that arrived
  // before `programNs` is stale, and a look passes over it (dropped). A press is never
  // dropped. Play moves the moment on every frame; stopRepeatLimit() ends it (a line being
  // typed keeps every repeat).
  void staleRepeatsBefore(std::int64_t programNs);
  void stopRepeatLimit();

  // The clock whose rest the keyboard ends (nullptr: none): the break and pause keys always,
  // other key presses while a wait for them is under way (a timed wait, such as a frame's,
  // does not end early for a key it will not look at). Set before the hook starts.
  void wakeOnKeys(Clock* clock) { waker_.store(clock); }
  // While one lives, every key press wakes the clock.
  class Awaited;
  // While one lives, a rest need not see keys as they come: they may wait in the terminal
  // until the rest ends or the program looks, the break and pause keys too. Only for short
  // timed rests that no key can end (a frame's hold before its slot, a tune's queue wait),
  // so a break is still seen within a frame or a tune.
  class Unheeded;
  // False while an Unheeded lives and no wait for keys is under way.
  bool heeded() const { return unheeded_.load() == 0 || keyWaits_.load() > 0; }
  // While one lives the program reads keys as they come without waiting for one (play's
  // frames, one key each).
  class Read;
  // True while a wait for keys is under way or a Read lives: only then does a host that
  // shares the keyboard with others (a browser page) take keys from them.
  bool taking() const { return keyWaits_.load() > 0 || reads_.load() > 0; }
  // Called on the program's thread at each look (pop, empty) before the buffer is read: a
  // host that reads keys on that thread fetches them here. Set before the program starts.
  void onLook(std::function<void()> look) { look_ = std::move(look); }
  // Called (on the taking thread, without the buffer's lock) whenever a keystroke leaves
  // the buffer: a hook that waits for room waits for this. Empty: none.
  void onRoom(std::function<void()> notify);

  // A key press that puts nothing into the buffer (Shift alone, a dropped sequence).
  void notePress() {
    presses_.fetch_add(1);
    if (keyWaits_.load() > 0) wake();
  }
  std::uint64_t pressCount() const { return presses_.load(); }

  // The hook's flags: Ctrl+Break and the pause key never reach the buffer.
  void pressBreak() {
    breakFlag_.store(true);
    presses_.fetch_add(1);
    wake();
  }
  void pressPause() {
    pauseFlag_.store(true);
    presses_.fetch_add(1);
    wake();
  }
  // A hold from outside the keyboard (the page hidden): while on, the program holds as it
  // does for the pause key, without counting a key press (a wait for any key goes on).
  void holdPause(bool on) {
    holdFlag_.store(on);
    wake();
  }
  bool pauseHeld() const { return holdFlag_.load(); }
  // Looked at every statement: a plain load first, the locked exchange only when set.
  bool takeBreak() { return breakFlag_.load() && breakFlag_.exchange(false); }
  bool takePause() { return pauseFlag_.load() && pauseFlag_.exchange(false); }
  bool breakPending() const { return breakFlag_.load(); }

 private:
  void wake() {
    if (Clock* clock = waker_.load()) clock->wake();
  }
  struct Stroke {
    Keystroke key;
    bool repeat;
    std::int64_t arrived;  // program time
  };
  // With the lock held: takes `key` unless the buffer is full.
  bool take(Keystroke key, bool repeat);
  // With the lock held: drops the stale repeats at the front.
  void dropStale() const;

  mutable std::mutex mutex_;
  std::condition_variable room_;
  mutable std::deque<Stroke> buffer_;  // any look drops the stale repeats at its front
  std::atomic<std::uint64_t> presses_{0};
  std::atomic<bool> breakFlag_{false};
  std::atomic<bool> pauseFlag_{false};
  std::atomic<bool> holdFlag_{false};
  std::atomic<Clock*> waker_{nullptr};
  std::atomic<int> keyWaits_{0};
  std::atomic<int> unheeded_{0};
  std::atomic<int> reads_{0};
  std::function<void()> look_;  // the program's thread only
  mutable bool sawKeys_ = false;  // the program's thread only: the last look found keys
  std::function<void()> roomNotify_;  // guarded by mutex_
  std::optional<std::int64_t> staleBefore_;  // guarded by mutex_
};

// A count that is one higher while the object lives.
class KeyboardMark {
 public:
  KeyboardMark(const KeyboardMark&) = delete;
  KeyboardMark& operator=(const KeyboardMark&) = delete;

 protected:
  explicit KeyboardMark(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
  ~KeyboardMark() { count_.fetch_sub(1); }

 private:
  std::atomic<int>& count_;
};

class Keyboard::Awaited : KeyboardMark {
 public:
  explicit Awaited(Keyboard& keyboard) : KeyboardMark(keyboard.keyWaits_) {}
};

class Keyboard::Read : KeyboardMark {
 public:
  explicit Read(Keyboard& keyboard) : KeyboardMark(keyboard.reads_) {}
};

class Keyboard::Unheeded : KeyboardMark {
 public:
  explicit Unheeded(Keyboard& keyboard) : KeyboardMark(keyboard.unheeded_) {}
};

}  // namespace tolvane
