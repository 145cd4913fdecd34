// SPDX-License-Identifier: GPL-2.0-or-later
// The page's keyboard events as PC keystrokes: a KeyboardEvent's `key` value (a key name
// such as "ArrowLeft", or the character the key gives) and its modifiers, read through the
// PC key tables that the desktop window shares, so the browser delivers the keystrokes
// the terminal host delivers for the same keys. Pure: no browser needed, tested natively.
#pragma once
#include <deque>
#include <string_view>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace tolvane {

// The modifier bits the page passes with a key.
// `repeat`: the event is the keyboard's auto-repeat of a held key (KeyboardEvent.repeat).
namespace webModifier {
inline constexpr unsigned shift = 1, alt = 2, ctrl = 4, meta = 8, repeat = 16;
}

// What the keyboard hook acts on for one key press: a keystroke, the break or the pause
// key (Ctrl+C and Ctrl+Break ("Cancel"); Ctrl+S and Pause), or an ignored event for a key
// that types nothing (Shift alone, Caps Lock, the system's Meta shortcuts), since every
// press counts for the wait for any key. Ctrl and Alt held together are AltGr: the
// character it gives is typed.
KeyEvent webKeyEvent(std::string_view key, unsigned modifiers);

// The page's keyboard hook. Break and pause act at once, every press counts for the wait
// for any key, and a keystroke that finds the type-ahead buffer full waits in a backlog of
// its own for room until `patience` after its arrival; then it and the rest of the backlog
// are dropped: a burst typed ahead is kept, a held key builds no lag. The page calls
// press() for each key event and deliver() on every pass of the program's waits.
class WebKeyFeed {
 public:
  static constexpr double defaultPatienceSeconds = 0.5;

  explicit WebKeyFeed(Keyboard& keyboard, double patienceSeconds = defaultPatienceSeconds)
      : keyboard_(keyboard), patience_(patienceSeconds) {}

  void press(std::string_view key, unsigned modifiers, double nowSeconds);
  void deliver(double nowSeconds);
  std::size_t waiting() const { return backlog_.size(); }

 private:
  struct Waiting {
    Keystroke key;
    bool repeat;
    double arrived;
  };
  Keyboard& keyboard_;
  double patience_;
  std::deque<Waiting> backlog_;
};

}  // namespace tolvane
