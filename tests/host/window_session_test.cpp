// SPDX-License-Identifier: GPL-2.0-or-later
// The window's presentation on a private X server, in process: only changed pictures, at
// most 60 a second, the newest one last, and only the changed cells sent.
#include "host/window/window_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <span>
#include <string_view>
#include <vector>
#include <thread>

#include <SDL2/SDL_video.h>

#include "host/cells/cp437_font.h"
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

TEST(WindowSession, PresentsOnlyChangedPicturesAtMostSixtyASecondTheNewestLast) {
  testing::XDisplay x;
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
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
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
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
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why, WindowSession::defaultCellWidth, {Presentation::aspect, false});
  ASSERT_TRUE(window) << why;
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
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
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

// The screensaver may start at a still picture (a prompt, the held end screen) and is held
// off while frames of play come, until they stop.
TEST(WindowSession, TheScreenSaverIsHeldOffOnlyWhileFramesRun) {
  testing::XDisplay x;
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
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

  testing::XDisplay x;
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string why;
  auto window = WindowSession::open(why);
  ASSERT_TRUE(window) << why;
  const auto id = x.waitForWindow("Tolvane", 10s);
  ASSERT_TRUE(id);
  x.focus(*id);
  Keyboard keyboard;
  window->startKeyReader(keyboard);
  const auto delivered = [&]() -> std::optional<KeyEvent> {
    if (keyboard.takeBreak()) return KeyEvent{KeyEvent::Kind::breakKey, {}};
    if (keyboard.takePause()) return KeyEvent{KeyEvent::Kind::pauseKey, {}};
    if (auto k = keyboard.pop()) return KeyEvent{KeyEvent::Kind::key, *k};
    return std::nullopt;
  };
  std::string layout;
  for (const Case& c : cases) {
    const std::string what = std::string(c.layout) + " " + ::testing::PrintToString(c.chord);
    if (layout != c.layout) x.setLayout(layout = c.layout);
    KeyDecoder decoder;
    std::vector<KeyEvent> expected;
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(c.terminal.data()), c.terminal.size()), {},
                 expected);
    decoder.expire(KeyDecoder::Time{} + KeyDecoder::escapeWait, expected);
    ASSERT_EQ(expected.size(), 1u) << what;
    std::optional<KeyEvent> got;
    x.pressKeycodes({c.chord});
    ASSERT_TRUE(eventually([&] { return (got = delivered()).has_value(); })) << what;
    EXPECT_EQ(*got, expected[0]) << what;
    EXPECT_TRUE(keyboard.empty()) << what;
  }
  window->close();
}

}  // namespace
}  // namespace tolvane
