// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/sdl_keys.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Kind = KeyEvent::Kind;

// Leaves the scancode at zero, SDL_SCANCODE_UNKNOWN, so a case built here can be recognised by its
// keycode and modifiers alone. The scan code in its expected result, such as 45 for Alt+x,
// therefore has to be derived from the keycode.
SDL_Keysym sym(SDL_Keycode code, Uint16 mod = KMOD_NONE) {
  SDL_Keysym k{};
  k.sym = code;
  k.mod = mod;
  return k;
}

// A key known only by its place on the keyboard (a symbol SDL has no name for).
SDL_Keysym place(SDL_Scancode where, Uint16 mod, SDL_Keycode code = SDLK_UNKNOWN) {
  SDL_Keysym k{};
  k.scancode = where;
  // The layout cases pass a code that is not Latin, such as 0x441 with SDL_SCANCODE_C: Ctrl must
  // then find C by the key's place, since the keycode cannot give it.
  k.sym = code;
  k.mod = mod;
  return k;
}

// The order is character code, then scan code. Code 0 marks a key or chord without a character, as
// Left is {0, 75}; scan 0 marks a character without a key of its own, as 0x82 is in the typed
// cases below.
KeyEvent key(std::uint8_t code, std::uint8_t scan) { return {Kind::key, {code, scan}}; }

// What the window's key events give, against the keystrokes a PC's keyboard gives (and the
// terminal host delivers for the same keys).
TEST(SdlKeys, KeyEventsGiveThePcsKeystrokes) {
  // Ctrl+C and Ctrl+S must give these kinds and not a control code, whereas Ctrl+B stays an
  // ordinary key with code 2.
  const KeyEvent breakKey{Kind::breakKey, {}}, pauseKey{Kind::pauseKey, {}};
  struct Case {
    const char* what;
    // The modifiers include the lock state, which decides the keypad: 4 is Left (0, 75) when bare,
    // left to its text with KMOD_NUM, and '4' with scan 5 under Shift. Ctrl outranks Shift, so
    // both together give 115, the same as Ctrl+Left.
    SDL_Keysym in;
    std::optional<KeyEvent> out;
    // Tells apart the two meanings of an empty result: true for a plain letter, whose text input
    // will bring the keystroke, false for Shift alone or Ctrl+o-umlaut, which give nothing.
    bool textFollows;
  } cases[] = {
      {"Left", sym(SDLK_LEFT), key(0, 75), false},
      {"Right", sym(SDLK_RIGHT), key(0, 77), false},
      {"Up", sym(SDLK_UP), key(0, 72), false},
      {"Down", sym(SDLK_DOWN), key(0, 80), false},
      {"Ctrl+Left", sym(SDLK_LEFT, KMOD_LCTRL), key(0, 115), false},
      {"Ctrl+Right", sym(SDLK_RIGHT, KMOD_RCTRL), key(0, 116), false},
      {"Ctrl+End", sym(SDLK_END, KMOD_LCTRL), key(0, 117), false},
      {"Home", sym(SDLK_HOME), key(0, 71), false},
      {"Insert", sym(SDLK_INSERT), key(0, 82), false},
      {"Delete", sym(SDLK_DELETE), key(0, 83), false},
      {"Shift+F1", sym(SDLK_F1, KMOD_LSHIFT), key(0, 84), false},
      {"F12", sym(SDLK_F12), key(0, 134), false},
      {"Enter", sym(SDLK_RETURN), key(13, 28), false},
      {"keypad Enter", sym(SDLK_KP_ENTER), key(13, 28), false},
      {"Backspace", sym(SDLK_BACKSPACE), key(8, 14), false},
      {"Tab", sym(SDLK_TAB), key(9, 15), false},
      {"Shift+Tab", sym(SDLK_TAB, KMOD_LSHIFT), key(0, 15), false},
      {"Esc", sym(SDLK_ESCAPE), key(27, 1), false},
      {"keypad 4 without Num Lock", sym(SDLK_KP_4), key(0, 75), false},
      {"keypad 4 with Num Lock: its text", sym(SDLK_KP_4, KMOD_NUM), std::nullopt, true},
      {"Shift+keypad 4 without Num Lock: the digit", sym(SDLK_KP_4, KMOD_LSHIFT), key('4', 5), false},
      {"Shift+keypad . without Num Lock", sym(SDLK_KP_PERIOD, KMOD_RSHIFT), key('.', 52), false},
      {"Ctrl+Shift+keypad 4: Ctrl+Left", sym(SDLK_KP_4, KMOD_LSHIFT | KMOD_LCTRL), key(0, 115), false},
      {"a letter: its text", sym(SDLK_a), std::nullopt, true},
      {"Shift+a: its text", sym(SDLK_a, KMOD_LSHIFT), std::nullopt, true},
      {"Ctrl+C breaks", sym(SDLK_c, KMOD_LCTRL), breakKey, false},
      {"Ctrl+Pause breaks", sym(SDLK_PAUSE, KMOD_RCTRL), breakKey, false},
      {"Ctrl+Break, known by its place", place(SDL_SCANCODE_PAUSE, KMOD_LCTRL), breakKey, false},
      {"Pause pauses", sym(SDLK_PAUSE), pauseKey, false},
      {"Ctrl+S pauses", sym(SDLK_s, KMOD_LCTRL), pauseKey, false},
      {"Ctrl+B", sym(SDLK_b, KMOD_LCTRL), key(2, 48), false},
      {"Ctrl+Shift+B", sym(SDLK_b, KMOD_LCTRL | KMOD_LSHIFT), key(2, 48), false},
      {"Ctrl+]", sym(SDLK_RIGHTBRACKET, KMOD_LCTRL), key(29, 27), false},
      {"Ctrl+\\", sym(SDLK_BACKSLASH, KMOD_LCTRL), key(28, 43), false},
      {"Ctrl+C under a Russian layout, by its place", place(SDL_SCANCODE_C, KMOD_LCTRL, 0x441), breakKey, false},
      {"Ctrl+S under a Greek layout", place(SDL_SCANCODE_S, KMOD_RCTRL, 0x3C3), pauseKey, false},
      {"Ctrl+[ under a Russian layout", place(SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, 0x445), key(27, 1), false},
      {"Ctrl+o-umlaut is no control code", place(SDL_SCANCODE_SEMICOLON, KMOD_LCTRL, 0xF6), std::nullopt, false},
      {"Alt with a Cyrillic letter has no PC code", place(SDL_SCANCODE_C, KMOD_LALT, 0x441), std::nullopt, false},
      {"Ctrl+Alt+b as a terminal gives it: Alt+b", sym(SDLK_b, KMOD_LCTRL | KMOD_LALT), key(0, 48), false},
      {"Ctrl+Alt+[: Alt+Esc", sym(SDLK_LEFTBRACKET, KMOD_LCTRL | KMOD_LALT), key(0, 1), false},
      {"Ctrl+Alt+C still breaks", sym(SDLK_c, KMOD_LCTRL | KMOD_LALT), breakKey, false},
      {"Alt+x", sym(SDLK_x, KMOD_LALT), key(0, 45), false},
      {"Alt+1", sym(SDLK_1, KMOD_LALT), key(0, 120), false},
      {"Alt+0", sym(SDLK_0, KMOD_LALT), key(0, 129), false},
      {"Alt+Enter", sym(SDLK_RETURN, KMOD_LALT), key(0, 28), false},
      {"Alt+; as a terminal gives it: code 0, no text", sym(SDLK_SEMICOLON, KMOD_LALT), key(0, 39), false},
      {"Alt+é has no PC code", sym(0xE9, KMOD_LALT), std::nullopt, false},
      {"AltGr+q types the layout's character", sym(SDLK_q, KMOD_RALT | KMOD_MODE), std::nullopt, true},
      {"Shift alone", sym(SDLK_LSHIFT, KMOD_LSHIFT), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that returns without setting the
    // flag fails the check. For Left, which expects false, it starts as true.
    bool textFollows = !c.textFollows;
    EXPECT_EQ(keyEventOf(c.in, &textFollows), c.out) << c.what;
    EXPECT_EQ(textFollows, c.textFollows) << c.what;
  }
}

// The text input that comes with a chord: the layout's character when the layout gave one
// (AltGr, which SDL reports as right Alt, or Ctrl+Alt), the chord when it is the key's own.
TEST(SdlKeys, AChordsTextIsTypedWhenTheLayoutGaveACharacter) {
  struct Case {
    const char* what;
    SDL_Keysym in;
    // UTF-8, as SDL delivers text input: the bytes C2 B2 are U+00B2, the superscript two, which
    // must come out as code 0xFD.
    const char* text;
    // The scan code belongs to the character, not to the key pressed: '@' typed with Q expects 3,
    // the 2 key of a US keyboard. An empty result means the text is not typed.
    std::optional<KeyEvent> out;
  } cases[] = {
      {"German AltGr+q", sym(SDLK_q, KMOD_RALT), "@", key('@', 3)},
      {"German AltGr+2", sym(SDLK_2, KMOD_RALT), "\xC2\xB2", key(0xFD, 0)},
      {"German AltGr+sharp s", sym(0xDF, KMOD_RALT), "\\", key('\\', 43)},
      {"Ctrl+Alt taken for AltGr", sym(SDLK_m, KMOD_LCTRL | KMOD_LALT), "\xC2\xB5", key(0xE6, 0)},
      {"Ctrl+Alt+7 as AltGr+7", sym(SDLK_7, KMOD_RCTRL | KMOD_LALT), "{", key('{', 26)},
      {"right Alt as Alt: the key's own letter", sym(SDLK_q, KMOD_RALT), "q", std::nullopt},
      {"right Alt+Shift as Alt: its capital", sym(SDLK_q, KMOD_RALT | KMOD_LSHIFT), "Q", std::nullopt},
      {"left Alt is Alt whatever the text", sym(SDLK_q, KMOD_LALT), "@", std::nullopt},
      {"a control character is no text", sym(SDLK_q, KMOD_LCTRL | KMOD_LALT), "\x11", std::nullopt},
  };
  // Key and text are judged together: the same Q with "@" is a character under right Alt and
  // nothing under left Alt.
  for (const Case& c : cases) EXPECT_EQ(layoutTextEvent(c.in, c.text), c.out) << c.what;
}

// Only the character is passed in, so the scan code has to be looked up from it.
TEST(SdlKeys, TypedCharactersAreTheirCodePageCodes) {
  EXPECT_EQ(typedKeyEvent(U'a'), key('a', 30));
  // A shifted character takes the scan code of the key that carries it: 40 is the apostrophe key.
  EXPECT_EQ(typedKeyEvent(U'"'), key('"', 40));
  EXPECT_EQ(typedKeyEvent(U'\u00E9'), key(0x82, 0));  // é
  // In code page 437 this face is the picture of byte 1, so a plain reverse lookup would turn it
  // into Ctrl+A's code.
  EXPECT_EQ(typedKeyEvent(U'\u263A'), std::nullopt);   // a pictograph of the control range
  // A character without a code gives no event, not a substitute such as '?'.
  EXPECT_EQ(typedKeyEvent(U'\u4E2D'), std::nullopt);   // not in the code page
}

}  // namespace
}  // namespace tolvane
