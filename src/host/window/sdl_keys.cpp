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

template <std::size_t N>
std::optional<PcKey> find(const std::array<std::pair<SDL_Keycode, PcKey>, N>& table, SDL_Keycode sym) {
  for (const auto& [s, k] : table)
    if (s == sym) return k;
  return std::nullopt;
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
  if ((key.mod & KMOD_NUM) == 0)
    if (auto named = find(keypadKeys, key.sym)) return namedKeyEvent(*named, held);
  if (held.ctrl || held.alt) {
    // Letters, digits and punctuation have their character as the key symbol.
    if (key.sym > 0 && key.sym < 0x80) return chordedKeyEvent(static_cast<char32_t>(key.sym), held);
    return std::nullopt;
  }
  if (textFollows) *textFollows = givesText(key.sym);
  return std::nullopt;
}

}  // namespace tolvane
