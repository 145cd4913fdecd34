// SPDX-License-Identifier: GPL-2.0-or-later
// The window's key events as the keyboard hook's events: SDL's key symbols and modifiers
// put through the PC key tables that the browser host shares. Text typed without Ctrl or
// Alt comes as SDL's text input instead (the layout's own characters), so a key that gives
// text maps to nothing here.
#pragma once
#include <SDL2/SDL_keyboard.h>

#include <optional>

#include "host/keys/pc_keys.h"

namespace tolvane {

// The event of a key going down; nothing when the key's text input carries it, or when it
// only counts as a press (Shift, Ctrl or Alt alone, Alt or Ctrl with a key of no meaning).
// `textFollows` is set when the key's text input event is the keystroke.
std::optional<KeyEvent> keyEventOf(const SDL_Keysym& key, bool* textFollows = nullptr);

// The text input that came with a chord of AltGr (which SDL reports as right Alt) or
// Ctrl+Alt: the layout's character (German AltGr+q's @) as typed, instead of the chord;
// nothing when the text is only the key's own character, and the chord stands.
std::optional<KeyEvent> layoutTextEvent(const SDL_Keysym& key, const char* utf8);

}  // namespace tolvane
