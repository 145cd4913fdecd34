// The PC keystrokes of keys that a host reports by name rather than as terminal bytes (the
// desktop window, the browser page): the extended keys with their scan codes for each
// modifier, Enter, Backspace, Tab and Esc, Ctrl with a character as its control code
// (Ctrl+C the break key, Ctrl+S the pause key), Alt with a letter or digit, and a typed
// character as its code page 437 code. Pure tables: no OS header.
#pragma once
#include <cstdint>
#include <optional>

#include "host/terminal/key_decoder.h"

namespace tolvane {

enum class PcKey {
  up, down, right, left, home, end, insert, del, pageUp, pageDown,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  enter, backspace, tab, escape,
  pause,       // Pause: the pause key; with Ctrl the break key
  breakKey,    // a host's own Break key (Ctrl+Pause on most keyboards)
};

struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};

// The event of a named key with the modifiers held.
KeyEvent namedKeyEvent(PcKey key, KeyModifiers held);

// The event of a key that gives the character `c` (what the key shows unshifted on a US
// keyboard, or what the layout gives) while Ctrl or Alt is held: Ctrl+letter and Ctrl with
// \ ] 6 - 2 give the control codes (Ctrl+C breaks, Ctrl+S pauses, Ctrl+[ is Esc); Alt with
// a letter, a digit, - or = gives code 0 and its scan code. Nothing for other characters
// (the key then only counts as a press).
std::optional<KeyEvent> chordedKeyEvent(char32_t c, KeyModifiers held);

// A typed character: its code page 437 code and the US scan code, or nothing when the code
// page has no such character.
std::optional<KeyEvent> typedKeyEvent(char32_t c);

}  // namespace tolvane
