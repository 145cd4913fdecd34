// The page's keyboard events as the terminal host would have seen the same keys: each key
// is first spelled the way xterm sends it, then read by the terminal's own key decoder, so
// both hosts deliver the very same keystrokes. Pure: no browser needed, so it is tested
// (and could be fuzzed) natively.
#pragma once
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

}  // namespace tolvane
