// The page's keyboard events as the terminal host would have seen the same keys: each key
// is first spelled the way xterm sends it, then read by the terminal's own key decoder, so
// both hosts deliver the very same keystrokes. Pure: no browser needed, so it is tested
// (and could be fuzzed) natively.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/key_decoder.h"

namespace tolvane {

// The modifier bits the page passes with a key.
namespace webModifier {
inline constexpr unsigned shift = 1, alt = 2, ctrl = 4, meta = 8;
}

// The bytes xterm sends for a KeyboardEvent's `key` value with these modifiers; empty for a
// key that sends nothing (Shift alone, Caps Lock). The Pause key is the pause byte (Ctrl+S)
// and Ctrl+Break ("Cancel") the break byte (Ctrl+C), as the terminal host reads them.
std::string webKeyBytes(std::string_view key, unsigned modifiers);

// What the keyboard hook acts on for one key press: at least one event, since every press
// counts for the wait for any key (a press that sends nothing is one ignored event).
std::vector<KeyEvent> webKeyEvents(std::string_view key, unsigned modifiers);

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
    double arrived;
  };
  Keyboard& keyboard_;
  double patience_;
  std::deque<Waiting> backlog_;
};

}  // namespace tolvane
