// SPDX-License-Identifier: GPL-2.0-or-later
// The window's presentation on a private X server, in process: only changed pictures, at
// most 60 a second, the newest one last, and only the changed cells sent.
#include "host/window/window_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <span>
#include <string_view>
#include <vector>
#include <thread>
#include <utility>

#include <SDL2/SDL_video.h>

#include "host/cells/cp437_font.h"
#include "host/real_clock.h"
#include "host/terminal/key_decoder.h"
#include "support/x_display.h"

// SDL's X11 and D-Bus libraries keep a few allocations until the process ends.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using Clock = std::chrono::steady_clock;

// Polls `done` for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  return done();
}

bool showsAt(const Capture& c, int col, std::uint8_t code) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (c.lit((col - 1) * 9 + x, y) != (((cp437Font8x16[code][y] >> (7 - x)) & 1) != 0)) return false;
  return true;
}

// What the terminal host decodes from the bytes a terminal sends and puts in the keyboard
// (a keystroke, the break or pause key; nothing for a press with no keystroke).
std::vector<KeyEvent> terminalKeys(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> keys;
  decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {}, keys);
  decoder.expire(KeyDecoder::Time{} + KeyDecoder::escapeWait, keys);
  std::erase_if(keys, [](const KeyEvent& k) {
    return k.kind != KeyEvent::Kind::key && k.kind != KeyEvent::Kind::breakKey && k.kind != KeyEvent::Kind::pauseKey;
  });
  return keys;
}

// A window on `x`'s display; null (and the test failed with SDL's reason) when none opens.
std::unique_ptr<WindowSession> openOn(testing::XDisplay& x, WindowLook look = {}) {
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why, WindowSession::defaultCellWidth, look);
  EXPECT_TRUE(window) << why;
  return window;
}

// The window on a private X server, focused, its keys read into a keyboard.
struct KeyWindow {
  testing::XDisplay x;
  std::unique_ptr<WindowSession> window;
  Keyboard keyboard;

  void open() {
    window = openOn(x);
    ASSERT_TRUE(window);
    const auto id = x.waitForWindow("Tolvane", 10s);
    ASSERT_TRUE(id);
    x.focus(*id);
    window->startKeyReader(keyboard);
  }
  ~KeyWindow() {
    if (window) window->close();
  }

  // What the window delivered for the keys pressed since the last call, which gave
  // `count` keys if all is well: F12 is pressed after them, and what comes before its
  // keystroke is theirs (the window reads the X server's events in order).
  std::vector<KeyEvent> delivered(std::size_t count) {
    constexpr int f12 = 96;
    static const KeyEvent after = terminalKeys("\x1b[24~").at(0);
    x.pressKeycodes({{f12}});
    std::vector<KeyEvent> got;
    const bool done = eventually([&] {
      // The flags first: a keystroke in the buffer after them came after them.
      if (keyboard.takeBreak()) got.push_back(KeyEvent{KeyEvent::Kind::breakKey, {}});
      if (keyboard.takePause()) got.push_back(KeyEvent{KeyEvent::Kind::pauseKey, {}});
      while (auto k = keyboard.pop()) got.push_back(KeyEvent{KeyEvent::Kind::key, *k});
      return got.size() > count && got.back() == after;
    }, 2000ms);
    if (done) got.pop_back();
    else got.push_back(KeyEvent{KeyEvent::Kind::noPress, {}});  // stands out in a failure
    return got;
  }
};

TEST(WindowSession, PresentsOnlyChangedPicturesAtMostSixtyASecondTheNewestLast) {
  testing::XDisplay x;
  auto window = openOn(x);
  ASSERT_TRUE(window);
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);

  Screen screen;
  window->display().present(screen, false);
  ASSERT_TRUE(eventually([&] { return window->stats().presentations == 1; }));
  const WindowStats first = window->stats();
  EXPECT_EQ(first.cellsRedrawn, 80u * 25u);

  // The same picture at every sync point: nothing more is drawn.
  for (int i = 0; i < 100; ++i) {
    window->display().present(screen, false);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(window->stats().presentations, 1u);

  // A new picture every quarter millisecond, one cell changing: at most 60 a second reach
  // the screen, each sending that one cell alone, and the last picture stands.
  const auto start = Clock::now();
  const int pictures = 2000;
  for (int i = 0; i < pictures; ++i) {
    screen.at(1, 1).code = static_cast<std::uint8_t>('A' + i % 26);
    window->display().present(screen, false);
    std::this_thread::sleep_for(250us);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint8_t last = screen.at(1, 1).code;
  ASSERT_TRUE(eventually([&] { return showsAt(x.capture(*id, 0, 0, 9, 16), 1, last); }));
  const WindowStats after = window->stats();
  const auto presented = after.presentations - first.presentations;
  EXPECT_GE(presented, 2u);
  EXPECT_LE(static_cast<double>(presented), 60 * seconds + 2) << "in " << seconds << " s";
  EXPECT_EQ(after.cellsRedrawn - first.cellsRedrawn, presented);
  EXPECT_EQ(after.bytesUploaded - first.bytesUploaded, presented * 9 * 16 * 4);
  window->close();
}

// A screen narrower than 720 pixels gets the 640x400 frame of 8-pixel cells, the whole of
// it on the screen.
TEST(WindowSession, OnAScreenNarrowerThan720PixelsTheCellsAre8Wide) {
  testing::XDisplay x(640, 480);
  auto window = openOn(x);
  ASSERT_TRUE(window);
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);
  Screen screen;
  screen.at(1, 80).code = 'Z';
  window->display().present(screen, false);
  ASSERT_TRUE(eventually([&] { return window->stats().presentations == 1; }));
  const auto place = window->stats().picture;
  EXPECT_EQ(place.width, 640);
  EXPECT_EQ(place.height, 400);
  const Capture whole = x.capture(*id);
  EXPECT_EQ(whole.width, 640);
  EXPECT_EQ(whole.height, 400);
  // The last column's glyph ends at the window's right edge.
  const Capture last = x.capture(*id, 632, 0, 8, 16);
  ASSERT_EQ(last.width, 8);
  bool glyph = true;
  for (int yy = 0; yy < 16; ++yy)
    for (int xx = 0; xx < 8; ++xx)
      glyph = glyph && last.lit(xx, yy) == (((cp437Font8x16['Z'][yy] >> (7 - xx)) & 1) != 0);
  EXPECT_TRUE(glyph);
  window->close();
}

// The 4:3 presentation: the largest 4:3 picture in the window (the PC's monitor), drawn
// from the font's pixels scaled by whole factors, then stretched.
TEST(WindowSession, TheAspectPresentationIsFourByThree) {
  testing::XDisplay x(1600, 1200);
  auto window = openOn(x, {Presentation::aspect, false});
  ASSERT_TRUE(window);
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);
  Screen screen;
  for (int col = 1; col <= 80; ++col) screen.at(13, col).code = 0xDB;  // a full block across
  window->display().present(screen, false);
  ASSERT_TRUE(eventually([&] { return window->stats().presentations == 1; }));
  const auto p = window->stats().picture;
  ASSERT_GT(p.height, 0);
  EXPECT_NEAR(static_cast<double>(p.width) / p.height, 4.0 / 3.0, 4.0 / 3.0 / 100);
  EXPECT_GT(p.height, 400 * 2);  // taller than the whole factor alone gives (2 x 400)
  // Row 13's band, 16 of 400 lines, stands from 12/25 to 13/25 of the picture's height.
  const Capture c = x.capture(*id);
  const int middle = p.y + p.height * 25 / 50, above = p.y + p.height * 23 / 50, below = p.y + p.height * 27 / 50;
  EXPECT_TRUE(c.lit(p.x + p.width / 2, middle));
  EXPECT_FALSE(c.lit(p.x + p.width / 2, above));
  EXPECT_FALSE(c.lit(p.x + p.width / 2, below));
  window->close();
}

// Minimised (unmapped) at a prompt, the window's thread sleeps: the cursor's blink is not
// drawn and new pictures wait; back on the screen, the newest is shown.
TEST(WindowSession, HiddenAtAPromptTheWindowDoesNotWake) {
  testing::XDisplay x;
  auto window = openOn(x);
  ASSERT_TRUE(window);
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);
  Screen screen;
  screen.cursor = CursorShape::underline;
  window->display().present(screen, false);
  // Blinking: presentations without new pictures.
  ASSERT_TRUE(eventually([&] { return window->stats().presentations >= 3; }));
  x.setMapped(*id, false);
  std::this_thread::sleep_for(300ms);  // the unmapping reaches the window
  const WindowStats hidden = window->stats();
  std::this_thread::sleep_for(1000ms);  // some nine blinks' time
  EXPECT_EQ(window->stats().wakeUps, hidden.wakeUps);
  screen.at(1, 1).code = 'Q';
  window->display().present(screen, false);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window->stats().presentations, hidden.presentations);
  x.setMapped(*id, true);
  EXPECT_TRUE(eventually([&] { return showsAt(x.capture(*id, 0, 0, 9, 16), 1, 'Q'); }));
  window->close();
}

// Given the program's clock, the window is served in that clock's rests on the program's
// own thread: a picture handed over is drawn at the next rest, a key pressed while a wait
// for keys rests ends the rest, one pressed during a rest that need not see keys is taken
// in when that rest ends, and minimised at a prompt the rests do not wake for the blink.
TEST(WindowSession, WithTheProgramsClockItsRestsDrawThePicturesAndTakeTheKeys) {
  constexpr int kA = 38, kB = 56;
  testing::XDisplay x;
  auto window = openOn(x);
  ASSERT_TRUE(window);
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);
  x.focus(*id);
  RealClock clock;
  Keyboard keyboard;
  keyboard.wakeOnKeys(&clock);
  window->startKeyReader(keyboard, &clock);

  Screen screen;
  screen.at(1, 1).code = 'Q';
  window->display().present(screen, false);
  clock.idleFor(0.05);
  EXPECT_EQ(window->stats().presentations, 1u);
  EXPECT_TRUE(showsAt(x.capture(*id, 0, 0, 9, 16), 1, 'Q'));

  {
    const Keyboard::Awaited awaited(keyboard);
    std::thread press([&] {
      std::this_thread::sleep_for(100ms);
      x.pressKeycodes({{kA}});
    });
    const auto start = Clock::now();
    clock.idleFor(10.0);
    press.join();
    EXPECT_LT(Clock::now() - start, 5s);
  }
  EXPECT_EQ(keyboard.pop(), (Keystroke{'a', 30}));

  {
    const Keyboard::Unheeded unheeded(keyboard);
    x.pressKeycodes({{kB}});
    std::this_thread::sleep_for(100ms);  // in the X connection by now
    clock.idleFor(0.05);
  }
  EXPECT_EQ(keyboard.pop(), (Keystroke{'b', 48}));

  // A rest at a prompt draws the cursor's blink; minimised, it sleeps through it.
  screen.cursor = CursorShape::underline;
  window->display().present(screen, false);
  const auto restAtPrompt = [&] {
    const WindowStats before = window->stats();
    clock.idleFor(0.6);  // some five blinks' time
    const WindowStats after = window->stats();
    return std::pair{after.wakeUps - before.wakeUps, after.presentations - before.presentations};
  };
  const auto [shownWakes, blinks] = restAtPrompt();
  EXPECT_GE(blinks, 2u);
  EXPECT_GE(shownWakes, 2u);
  x.setMapped(*id, false);
  clock.idleFor(0.3);  // the unmapping reaches the window
  const auto [hiddenWakes, hiddenBlinks] = restAtPrompt();
  EXPECT_EQ(hiddenBlinks, 0u);
  EXPECT_LE(hiddenWakes, 1u);  // the rest's own end
  window->close();
}

// The screensaver may start at a still picture (a prompt, the held end screen) and is held
// off while frames of play come, until they stop.
TEST(WindowSession, TheScreenSaverIsHeldOffOnlyWhileFramesRun) {
  testing::XDisplay x;
  auto window = openOn(x);
  ASSERT_TRUE(window);
  Screen screen;
  window->display().present(screen, false);
  ASSERT_TRUE(eventually([&] { return window->stats().presentations == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  for (int i = 0; i < 20; ++i) {  // play: a new picture every 50 ms
    screen.at(1, 1).code = static_cast<std::uint8_t>('A' + i);
    window->display().present(screen, false);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  EXPECT_TRUE(eventually([] { return SDL_IsScreenSaverEnabled() == SDL_TRUE; }));
  window->close();
}

// Keys pressed by keycode under four layouts reach the keyboard hook as the terminal host
// decodes the bytes a terminal sends for the same keys (the AltGr characters typed, Ctrl
// chords by the key's place under a Cyrillic layout).
TEST(WindowSession, KeysUnderEachLayoutAreWhatTheTerminalGives) {
  // evdev keycodes
  constexpr int ctrl = 37, alt = 64, altGr = 108, shift = 50;
  constexpr int k2 = 11, k5 = 14, k7 = 16, k8 = 17, k0 = 19, kMinus = 20, kQ = 24, kRightBracket = 35,
                kA = 38, kS = 39, kY = 29, kZ = 52, kC = 54, kM = 58, kLessThan = 94, kKeypad4 = 83;
  struct Case {
    const char* layout;
    std::vector<int> chord;
    std::string_view terminal;  // what a terminal sends for it
  } cases[] = {
      {"us", {kQ}, "q"},
      {"us", {alt, kQ}, "\x1bq"},
      {"us", {alt, shift, kQ}, "\x1bQ"},
      {"us", {altGr, kQ}, "\x1bq"},  // right Alt is Alt here
      {"us", {ctrl, kQ}, "\x11"},
      {"us", {ctrl, alt, kQ}, "\x1b\x11"},
      {"us", {ctrl, alt, kC}, "\x1b\x03"},
      {"us", {kKeypad4}, "\x1b[D"},
      {"us", {shift, kKeypad4}, "4"},
      {"de", {kY}, "z"},
      {"de", {altGr, kQ}, "@"},
      {"de", {altGr, k7}, "{"},
      {"de", {altGr, k8}, "["},
      {"de", {altGr, kMinus}, "\\"},
      {"de", {altGr, kLessThan}, "|"},
      {"de", {altGr, kRightBracket}, "~"},
      {"de", {altGr, k2}, "\xC2\xB2"},
      {"de", {altGr, kM}, "\xC2\xB5"},
      {"de", {alt, kQ}, "\x1bq"},
      {"de", {ctrl, kZ}, "\x19"},  // the key that reads y here
      {"fr", {kQ}, "a"},
      {"fr", {altGr, k0}, "@"},
      {"fr", {altGr, k5}, "["},
      {"fr", {altGr, k8}, "\\"},
      {"ru", {ctrl, kC}, "\x03"},
      {"ru", {ctrl, kS}, "\x13"},
      {"ru", {ctrl, kA}, "\x01"},
  };

  KeyWindow k;
  ASSERT_NO_FATAL_FAILURE(k.open());
  std::string layout;
  for (const Case& c : cases) {
    const std::string what = std::string(c.layout) + " " + ::testing::PrintToString(c.chord);
    if (layout != c.layout) k.x.setLayout(layout = c.layout);
    const std::vector<KeyEvent> expected = terminalKeys(c.terminal);
    ASSERT_EQ(expected.size(), 1u) << what;
    k.x.pressKeycodes({c.chord});
    EXPECT_EQ(k.delivered(expected.size()), expected) << what;
  }
}

// The PC keyboard's 104 keys pressed by keycode under the us layout, alone and with Shift,
// Ctrl or Alt, give what the terminal host decodes from the bytes xterm sends for them.
// `no`: xterm cannot send that form as its own (its bytes are another key's, or xterm keeps
// the key for itself); "": xterm sends nothing for it, and the window gives no keystroke.
TEST(WindowSession, The104KeysAreWhatTheTerminalGivesForXtermsBytes) {
  constexpr const char* no = nullptr;
  struct Key {
    const char* name;
    int keycode;  // evdev's
    const char *plain, *shift, *ctrl, *alt;
    int presses = 1;  // a lock key twice, to leave it as it was
  };
  std::vector<Key> keys = {
      {"Escape", 9, "\x1b", no, no, "\x1b\x1b"},
      {"F1", 67, "\x1bOP", "\x1b[1;2P", "\x1b[1;5P", "\x1b[1;3P"},
      {"F2", 68, "\x1bOQ", "\x1b[1;2Q", "\x1b[1;5Q", "\x1b[1;3Q"},
      {"F3", 69, "\x1bOR", "\x1b[1;2R", "\x1b[1;5R", "\x1b[1;3R"},
      {"F4", 70, "\x1bOS", "\x1b[1;2S", "\x1b[1;5S", "\x1b[1;3S"},
      {"F5", 71, "\x1b[15~", "\x1b[15;2~", "\x1b[15;5~", "\x1b[15;3~"},
      {"F6", 72, "\x1b[17~", "\x1b[17;2~", "\x1b[17;5~", "\x1b[17;3~"},
      {"F7", 73, "\x1b[18~", "\x1b[18;2~", "\x1b[18;5~", "\x1b[18;3~"},
      {"F8", 74, "\x1b[19~", "\x1b[19;2~", "\x1b[19;5~", "\x1b[19;3~"},
      {"F9", 75, "\x1b[20~", "\x1b[20;2~", "\x1b[20;5~", "\x1b[20;3~"},
      {"F10", 76, "\x1b[21~", "\x1b[21;2~", "\x1b[21;5~", "\x1b[21;3~"},
      {"F11", 95, no, "\x1b[23;2~", "\x1b[23;5~", "\x1b[23;3~"},  // the window's fullscreen key
      {"F12", 96, "\x1b[24~", "\x1b[24;2~", "\x1b[24;5~", "\x1b[24;3~"},
      {"Print", 107, "", no, no, no},
      {"Scroll_Lock", 78, "", no, no, no, 2},
      {"Pause", 127, no, no, no, no},  // xterm has no bytes for it (the window's is Pause)
      // Ctrl with a digit: xterm's control codes are other keys' but for 2 and 6.
      {"grave", 49, "`", "~", no, "\x1b`"},
      {"1", 10, "1", "!", no, "\x1b" "1"},
      {"2", 11, "2", "@", no, "\x1b" "2"},  // Ctrl+2 sends NUL, as Ctrl+space and Ctrl+` do
      {"3", 12, "3", "#", no, "\x1b" "3"},
      {"4", 13, "4", "$", no, "\x1b" "4"},
      {"5", 14, "5", "%", no, "\x1b" "5"},
      {"6", 15, "6", "^", "\x1e", "\x1b" "6"},
      {"7", 16, "7", "&", no, "\x1b" "7"},
      {"8", 17, "8", "*", no, "\x1b" "8"},
      {"9", 18, "9", "(", no, "\x1b" "9"},
      {"0", 19, "0", ")", no, "\x1b" "0"},
      {"minus", 20, "-", "_", no, "\x1b-"},
      {"equal", 21, "=", "+", no, "\x1b="},
      {"BackSpace", 22, "\x7f", no, "\x08", "\x1b\x7f"},
      {"Insert", 118, "\x1b[2~", no, "\x1b[2;5~", "\x1b[2;3~"},  // Shift+Insert pastes
      {"Home", 110, "\x1b[H", "\x1b[1;2H", "\x1b[1;5H", "\x1b[1;3H"},
      {"Prior", 112, "\x1b[5~", no, "\x1b[5;5~", "\x1b[5;3~"},  // Shift+Prior scrolls back
      {"Num_Lock", 77, "", no, no, no, 2},
      {"KP_Divide", 106, "/", no, no, no},
      {"KP_Multiply", 63, "*", no, no, no},
      {"KP_Subtract", 82, "-", no, no, no},  // Shift+KP_Subtract makes xterm's font smaller
      {"Tab", 23, "\t", "\x1b[Z", no, "\x1b\t"},
      {"bracketleft", 34, "[", "{", no, no},  // Ctrl+[ is Escape; Alt+[ begins a sequence
      {"bracketright", 35, "]", "}", "\x1d", no},  // Alt+] begins a string
      {"backslash", 51, "\\", "|", "\x1c", no},     // Alt+\ ends one
      {"Delete", 119, "\x1b[3~", "\x1b[3;2~", "\x1b[3;5~", "\x1b[3;3~"},
      {"End", 115, "\x1b[F", "\x1b[1;2F", "\x1b[1;5F", "\x1b[1;3F"},
      {"Next", 117, "\x1b[6~", no, "\x1b[6;5~", "\x1b[6;3~"},  // Shift+Next scrolls on
      // The keypad with Num Lock off: the editing keys, with Shift the digits.
      {"KP_Home", 79, "\x1b[H", "7", "\x1b[1;5H", "\x1b[1;3H"},
      {"KP_Up", 80, "\x1b[A", "8", "\x1b[1;5A", "\x1b[1;3A"},
      {"KP_Prior", 81, "\x1b[5~", "9", "\x1b[5;5~", "\x1b[5;3~"},
      {"KP_Add", 86, "+", no, no, no},
      {"Caps_Lock", 66, "", no, no, no, 2},
      {"semicolon", 47, ";", ":", no, "\x1b;"},
      {"apostrophe", 48, "'", "\"", no, "\x1b'"},
      {"Return", 36, "\r", no, no, no},  // Alt+Return is the window's fullscreen key
      {"KP_Left", 83, "\x1b[D", "4", "\x1b[1;5D", "\x1b[1;3D"},
      {"KP_Begin", 84, "\x1b[E", "5", "\x1b[1;5E", "\x1b[1;3E"},
      {"KP_Right", 85, "\x1b[C", "6", "\x1b[1;5C", "\x1b[1;3C"},
      {"Shift_L", 50, "", no, no, no},
      {"comma", 59, ",", "<", no, "\x1b,"},
      {"period", 60, ".", ">", no, "\x1b."},
      {"slash", 61, "/", "?", no, "\x1b/"},  // Ctrl+/ sends Ctrl+minus's code
      {"Shift_R", 62, "", no, no, no},
      {"Up", 111, "\x1b[A", "\x1b[1;2A", "\x1b[1;5A", "\x1b[1;3A"},
      {"KP_End", 87, "\x1b[F", "1", "\x1b[1;5F", "\x1b[1;3F"},
      {"KP_Down", 88, "\x1b[B", "2", "\x1b[1;5B", "\x1b[1;3B"},
      {"KP_Next", 89, "\x1b[6~", "3", "\x1b[6;5~", "\x1b[6;3~"},
      {"KP_Enter", 104, "\r", no, no, no},
      {"Control_L", 37, "", no, no, no},
      {"Super_L", 133, "", no, no, no},
      {"Alt_L", 64, "", no, no, no},
      {"space", 65, " ", no, no, "\x1b "},
      {"Alt_R", 108, "", no, no, no},
      {"Super_R", 134, "", no, no, no},
      {"Menu", 135, "\x1b[29~", no, no, no},
      {"Control_R", 105, "", no, no, no},
      {"Left", 113, "\x1b[D", "\x1b[1;2D", "\x1b[1;5D", "\x1b[1;3D"},
      {"Down", 116, "\x1b[B", "\x1b[1;2B", "\x1b[1;5B", "\x1b[1;3B"},
      {"Right", 114, "\x1b[C", "\x1b[1;2C", "\x1b[1;5C", "\x1b[1;3C"},
      {"KP_Insert", 90, "\x1b[2~", "0", "\x1b[2;5~", "\x1b[2;3~"},
      {"KP_Delete", 91, "\x1b[3~", ".", "\x1b[3;5~", "\x1b[3;3~"},
  };
  // The letters, by their rows' keycodes: the letter, its capital, its control code, Esc
  // and the letter. Ctrl+H, I and M send Backspace's, Tab's and Enter's codes; Ctrl+Z is
  // the terminal's suspend key.
  std::vector<std::string> letterForms;
  for (const auto& [row, first] : {std::pair{"qwertyuiop", 24}, {"asdfghjkl", 38}, {"zxcvbnm", 52}})
    for (int i = 0; row[i] != 0; ++i) {
      const char c = row[i];
      letterForms.insert(letterForms.end(), {std::string(1, c), std::string(1, static_cast<char>(c - 'a' + 'A')),
                                             std::string(1, static_cast<char>(c - 'a' + 1)), std::string("\x1b") + c});
      if (std::string_view("himz").find(c) != std::string_view::npos) letterForms[letterForms.size() - 2] = "";
      keys.push_back({nullptr, first + i, nullptr, nullptr, nullptr, nullptr});
    }
  // The forms' strings stand still now: point the letter rows at them.
  for (std::size_t i = 0, l = 0; i < keys.size(); ++i)
    if (keys[i].name == nullptr) {
      keys[i].name = letterForms[l].c_str();
      keys[i].plain = letterForms[l].c_str();
      keys[i].shift = letterForms[l + 1].c_str();
      keys[i].ctrl = letterForms[l + 2].empty() ? no : letterForms[l + 2].c_str();
      keys[i].alt = letterForms[l + 3].c_str();
      l += 4;
    }
  ASSERT_EQ(keys.size(), 104u);

  KeyWindow k;
  ASSERT_NO_FATAL_FAILURE(k.open());
  k.x.setLayout("us");
  constexpr int shift = 50, ctrl = 37, alt = 64;
  for (const Key& key : keys) {
    const std::pair<const char*, int> forms[] = {{key.plain, 0}, {key.shift, shift}, {key.ctrl, ctrl}, {key.alt, alt}};
    for (const auto& [bytes, modifier] : forms) {
      if (bytes == nullptr) continue;
      std::vector<std::vector<int>> chords(static_cast<std::size_t>(key.presses),
                                           modifier ? std::vector{modifier, key.keycode} : std::vector{key.keycode});
      k.x.pressKeycodes(chords);
      const std::vector<KeyEvent> terminal = terminalKeys(bytes);
      EXPECT_EQ(k.delivered(terminal.size()), terminal)
          << key.name << " with " << modifier << ": " << ::testing::PrintToString(std::string(bytes));
    }
  }
}

}  // namespace
}  // namespace tolvane
