// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/sdl_keys.h"

#include <array>
#include <utility>

namespace tolvane {

namespace {

constexpr std::array<std::pair<SDL_Keycode, PcKey>, 30> namedKeys = {{
    {SDLK_UP, PcKey::up},           {SDLK_DOWN, PcKey::down},       {SDLK_RIGHT, PcKey::right},
    {SDLK_LEFT, PcKey::left},       {SDLK_HOME, PcKey::home},       {SDLK_END, PcKey::end},
    {SDLK_INSERT, PcKey::insert},   {SDLK_DELETE, PcKey::del},      {SDLK_PAGEUP, PcKey::pageUp},
    {SDLK_PAGEDOWN, PcKey::pageDown}, {SDLK_F1, PcKey::f1},         {SDLK_F2, PcKey::f2},
    {SDLK_F3, PcKey::f3},           {SDLK_F4, PcKey::f4},           {SDLK_F5, PcKey::f5},
    {SDLK_F6, PcKey::f6},           {SDLK_F7, PcKey::f7},           {SDLK_F8, PcKey::f8},
    {SDLK_F9, PcKey::f9},           {SDLK_F10, PcKey::f10},         {SDLK_F11, PcKey::f11},
    {SDLK_F12, PcKey::f12},         {SDLK_RETURN, PcKey::enter},    {SDLK_KP_ENTER, PcKey::enter},
    {SDLK_BACKSPACE, PcKey::backspace}, {SDLK_TAB, PcKey::tab},     {SDLK_ESCAPE, PcKey::escape},
    {SDLK_PAUSE, PcKey::pause},     {SDLK_CANCEL, PcKey::breakKey}, {SDLK_KP_TAB, PcKey::tab},
}};

// The keypad with Num Lock off is the cursor block.
constexpr std::array<std::pair<SDL_Keycode, PcKey>, 10> keypadKeys = {{
    {SDLK_KP_8, PcKey::up},     {SDLK_KP_2, PcKey::down},   {SDLK_KP_6, PcKey::right},
    {SDLK_KP_4, PcKey::left},   {SDLK_KP_7, PcKey::home},   {SDLK_KP_1, PcKey::end},
    {SDLK_KP_0, PcKey::insert}, {SDLK_KP_PERIOD, PcKey::del}, {SDLK_KP_9, PcKey::pageUp},
    {SDLK_KP_3, PcKey::pageDown},
}};

template <class T, std::size_t N>
std::optional<T> find(const std::array<std::pair<SDL_Keycode, T>, N>& table, SDL_Keycode sym) {
  for (const auto& [s, k] : table)
    if (s == sym) return k;
  return std::nullopt;
}

// The keypad's characters, typed with Num Lock on, or with Shift while it is off.
constexpr std::array<std::pair<SDL_Keycode, char>, 11> keypadDigits = {{
    {SDLK_KP_0, '0'}, {SDLK_KP_1, '1'}, {SDLK_KP_2, '2'}, {SDLK_KP_3, '3'}, {SDLK_KP_4, '4'}, {SDLK_KP_5, '5'},
    {SDLK_KP_6, '6'}, {SDLK_KP_7, '7'}, {SDLK_KP_8, '8'}, {SDLK_KP_9, '9'}, {SDLK_KP_PERIOD, '.'},
}};

// The character a key shows on a US keyboard, by its place: what Ctrl and Alt chords go by
// when the layout's own symbol is not a Latin one (Cyrillic, Greek).
char usCharacterAt(SDL_Scancode place) {
  if (place >= SDL_SCANCODE_A && place <= SDL_SCANCODE_Z) return static_cast<char>('a' + (place - SDL_SCANCODE_A));
  if (place >= SDL_SCANCODE_1 && place <= SDL_SCANCODE_9) return static_cast<char>('1' + (place - SDL_SCANCODE_1));
  constexpr std::array<std::pair<SDL_Scancode, char>, 12> punctuation = {{
      {SDL_SCANCODE_0, '0'}, {SDL_SCANCODE_MINUS, '-'}, {SDL_SCANCODE_EQUALS, '='},
      {SDL_SCANCODE_LEFTBRACKET, '['}, {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_BACKSLASH, '\\'},
      {SDL_SCANCODE_SEMICOLON, ';'}, {SDL_SCANCODE_APOSTROPHE, '\''}, {SDL_SCANCODE_GRAVE, '`'},
      {SDL_SCANCODE_COMMA, ','}, {SDL_SCANCODE_PERIOD, '.'}, {SDL_SCANCODE_SLASH, '/'},
  }};
  for (const auto& [p, c] : punctuation)
    if (p == place) return c;
  return 0;
}

// Latin letters run up to Latin Extended-B, plus Latin Extended Additional.
bool latin(SDL_Keycode sym) { return sym < 0x250 || (sym >= 0x1E00 && sym <= 0x1EFF); }

char32_t firstCharacter(const char* utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  if (*p < 0x80) return *p;
  const int length = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
  char32_t c = *p & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return c;
}

// Keys whose symbol is a character type it; so does the keypad's (its digits with Num Lock).
bool givesText(SDL_Keycode sym) {
  if ((sym & SDLK_SCANCODE_MASK) == 0) return sym >= 0x20 && sym != SDLK_DELETE;
  return (sym >= SDLK_KP_DIVIDE && sym <= SDLK_KP_PLUS) || (sym >= SDLK_KP_1 && sym <= SDLK_KP_PERIOD);
}

}  // namespace

std::optional<KeyEvent> keyEventOf(const SDL_Keysym& key, bool* textFollows) {
  if (textFollows) *textFollows = false;
  // AltGr (the mode key) types the layout's third characters: text, not an Alt chord.
  const bool altGr = (key.mod & KMOD_MODE) != 0;
  const KeyModifiers held{(key.mod & KMOD_SHIFT) != 0, (key.mod & KMOD_CTRL) != 0 && !altGr,
                          (key.mod & KMOD_ALT) != 0 && !altGr};
  if (auto named = find(namedKeys, key.sym)) return namedKeyEvent(*named, held);
  // With Ctrl the Pause key is the Break key, whose symbol SDL may not know: its place does.
  if (key.scancode == SDL_SCANCODE_PAUSE) return namedKeyEvent(PcKey::pause, held);
  if ((key.mod & KMOD_NUM) == 0) {
    // Shift with Num Lock off types the keypad's digit, as on a PC; no text input comes.
    if (held.shift && !held.ctrl && !held.alt)
      if (auto digit = find(keypadDigits, key.sym)) return typedKeyEvent(static_cast<char32_t>(*digit));
    if (auto named = find(keypadKeys, key.sym)) return namedKeyEvent(*named, held);
  }
  if (held.ctrl || held.alt) {
    // Letters, digits and punctuation have their character as the key symbol; a layout
    // of another script has its own there, and a Ctrl chord goes by the key's place (Alt
    // with such a letter has no PC code, as in a terminal).
    if (key.sym > 0 && key.sym < 0x80) return chordedKeyEvent(static_cast<char32_t>(key.sym), held);
    if (held.ctrl && !latin(key.sym))
      if (const char us = usCharacterAt(key.scancode)) return chordedKeyEvent(static_cast<char32_t>(us), held);
    return std::nullopt;
  }
  if (textFollows) *textFollows = givesText(key.sym);
  return std::nullopt;
}

std::optional<KeyEvent> layoutTextEvent(const SDL_Keysym& key, const char* utf8) {
  // Left Alt alone is always the PC's Alt; AltGr comes as right Alt, and some layouts
  // take Ctrl+Alt for it.
  if ((key.mod & KMOD_ALT) == 0 || (key.mod & (KMOD_RALT | KMOD_CTRL)) == 0) return std::nullopt;
  const char32_t c = firstCharacter(utf8);
  if (c < 0x20 || c == 0x7F) return std::nullopt;
  // The key's own character (Alt+q's q, with Shift its capital): the chord stands.
  const auto own = static_cast<char32_t>(key.sym);
  if (c == own || (own >= 'a' && own <= 'z' && c == own - 'a' + 'A')) return std::nullopt;
  return typedKeyEvent(c);
}

}  // namespace tolvane
