// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's keystrokes, as every host delivers them: the events of the keyboard hook, the US
// layout's scan codes, the extended keys' scan codes for each modifier, Ctrl with a
// character as its control code, Alt with a key as code 0 and its Alt scan code. The
// terminal's decoder reads these tables for the bytes a terminal sends; the desktop window
// and the browser page, whose keys come by name, go through namedKeyEvent,
// chordedKeyEvent and typedKeyEvent. Pure tables: no OS header.
#pragma once
#include <cstdint>
#include <optional>

#include "console/keyboard.h"

namespace tolvane {

// What one key press is to the keyboard hook.
struct KeyEvent {
  // `ignored`: a key press that gives no keystroke. `noPress`: bytes that are no key press
  // at all (a terminal's answer to a query, a key let go). `keyProtocol`: the terminal
  // answered that it can report key repeats and releases.
  enum class Kind { key, breakKey, pauseKey, suspendKey, ignored, noPress, keyProtocol };
  // What the terminal said of a key: nothing, or a press or its auto-repeat.
  enum class Stroke : std::uint8_t { unknown, press, repeat };
  Kind kind = Kind::ignored;
  Keystroke key{};
  Stroke stroke = Stroke::unknown;
  bool operator==(const KeyEvent&) const = default;
};

// The scan code a US keyboard gives for a plain character code (0 when it has none).
std::uint8_t scanCodeOf(std::uint8_t code);
// The character a control code is typed with (1 to 26: the letters; 28 to 31: \ ] 6 -).
std::uint8_t ctrlBase(std::uint8_t code);
// Alt with an ASCII key: the key's scan code, but the digit row has Alt codes of its own
// (Alt+1 is 120 up to Alt+= 131). A control code counts as the key it is typed with.
std::uint8_t altScanOf(std::uint8_t code);

enum class PcKey {
  up, down, right, left, home, end, insert, del, pageUp, pageDown,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,  // the extended keys up to here
  enter, backspace, tab, escape,
  pause,     // the pause key; with Ctrl the break key
  breakKey,  // a host's own Break key
};

struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};

// An extended key (up to f12) with the modifiers held: code 0 and its scan code (Ctrl
// before Alt before Shift).
Keystroke extendedKeystroke(PcKey key, KeyModifiers held);

// The event of a named key with the modifiers held.
KeyEvent namedKeyEvent(PcKey key, KeyModifiers held);

// The event of a key that gives the character `c` (what the key shows unshifted on a US
// keyboard, or what the layout gives) while Ctrl or Alt is held: Ctrl+letter and Ctrl with
// \ ] 6 - 2 give the control codes (Ctrl+C breaks, Ctrl+S pauses, Ctrl+[ is Esc), and
// with Alt as well what a terminal gives for them, Alt with the key; Alt with
// an ASCII key gives code 0 and its Alt scan code. Nothing for other keys (the press then
// only counts as one). Without Ctrl or Alt: typedKeyEvent.
std::optional<KeyEvent> chordedKeyEvent(char32_t c, KeyModifiers held);

// A typed character: its code page 437 code and the US scan code, or nothing when the code
// page has no such character.
std::optional<KeyEvent> typedKeyEvent(char32_t c);

}  // namespace tolvane
