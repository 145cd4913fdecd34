// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/key_map.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Kind = KeyEvent::Kind;
using namespace webModifier;

KeyEvent k(std::uint8_t code, std::uint8_t scan) { return {Kind::key, {code, scan}}; }
const KeyEvent ignored{Kind::ignored, {}};
const KeyEvent breakKey{Kind::breakKey, {}};
const KeyEvent pauseKey{Kind::pauseKey, {}};

struct Case {
  std::string_view key;
  unsigned modifiers;
  KeyEvent event;
};

// Each page key gives the keystroke the terminal host gives for the same key in xterm.
TEST(WebKeyMap, PageKeysBecomeTheTerminalHostsKeystrokes) {
  const Case cases[] = {
      {"a", 0, k('a', 30)}, {"A", shift, k('A', 30)}, {" ", 0, k(' ', 57)}, {"7", 0, k('7', 8)},
      {"@", shift, k('@', 3)}, {"\xc3\xa9", 0, k(130, 0)},  // é is code 130
      {"Enter", 0, k(13, 28)}, {"Backspace", 0, k(8, 14)}, {"Tab", 0, k(9, 15)},
      {"Tab", shift, k(0, 15)}, {"Escape", 0, k(27, 1)},
      {"ArrowUp", 0, k(0, 72)}, {"ArrowDown", 0, k(0, 80)}, {"ArrowLeft", 0, k(0, 75)},
      {"ArrowRight", 0, k(0, 77)}, {"ArrowLeft", ctrl, k(0, 115)}, {"ArrowRight", ctrl, k(0, 116)},
      {"Home", 0, k(0, 71)}, {"End", 0, k(0, 79)}, {"End", ctrl, k(0, 117)}, {"Home", ctrl, k(0, 119)},
      {"Insert", 0, k(0, 82)}, {"Delete", 0, k(0, 83)}, {"PageUp", 0, k(0, 73)}, {"PageDown", 0, k(0, 81)},
      {"F1", 0, k(0, 59)}, {"F4", alt, k(0, 107)}, {"F1", shift, k(0, 84)}, {"F5", 0, k(0, 63)},
      {"F10", 0, k(0, 68)}, {"F11", 0, k(0, 133)}, {"F12", 0, k(0, 134)}, {"F12", ctrl, k(0, 138)},
      // Ctrl with letters and punctuation gives the control codes; AltGr types its character.
      {"b", ctrl, k(2, 48)}, {"]", ctrl, k(29, 27)}, {"\\", ctrl, k(28, 43)}, {"@", ctrl | alt, k('@', 3)},
      // Alt with a letter or digit.
      {"x", alt, k(0, 45)}, {"1", alt, k(0, 120)},
      // The hook's keys: Ctrl+C and Ctrl+Break break, Ctrl+S and Pause pause.
      {"c", ctrl, breakKey}, {"C", ctrl | shift, breakKey}, {"Cancel", ctrl, breakKey},
      {"Pause", ctrl, breakKey}, {"s", ctrl, pauseKey}, {"Pause", 0, pauseKey},
      // Presses that type nothing still count as presses.
      {"Shift", shift, ignored}, {"Control", ctrl, ignored}, {"CapsLock", 0, ignored},
      {"c", meta, ignored}, {"\xe2\x98\xbc", 0, ignored},  // U+263C is drawn, not typed
  };
  for (const auto& c : cases) {
    const KeyEvent e = webKeyEvent(c.key, c.modifiers);
    EXPECT_EQ(e, c.event) << c.key << " with modifiers " << c.modifiers << ": {" << int(e.key.code) << ","
                          << int(e.key.scan) << "}";
  }
}

TEST(WebKeyFeed, ABurstWaitsForRoomInOrderAndTheHooksKeysActAtOnce) {
  Keyboard keyboard;
  WebKeyFeed feed(keyboard);
  const std::string letters = "abcdefghijklmnopqrst";  // 20 keys, 5 more than the buffer
  for (char c : letters) feed.press(std::string(1, c), 0, 0.0);
  feed.press("c", ctrl, 0.0);
  EXPECT_TRUE(keyboard.takeBreak()) << "Ctrl+C behind the burst";
  EXPECT_EQ(keyboard.size(), Keyboard::bufferCapacity);
  EXPECT_EQ(feed.waiting(), 5u);
  std::string got;
  for (int i = 0; i < 21; ++i) {
    auto key = keyboard.pop();
    ASSERT_TRUE(key) << i;
    got += static_cast<char>(key->code);
    if (i == 0) feed.press("u", 0, 0.05);  // room for one, but the backlog goes first
    feed.deliver(0.1);
  }
  EXPECT_EQ(got, letters + "u");
  EXPECT_EQ(feed.waiting(), 0u);
}

TEST(WebKeyFeed, KeysThatFindNoRoomInTimeAreDropped) {
  Keyboard keyboard;
  WebKeyFeed feed(keyboard, 0.5);
  for (int i = 0; i < 15; ++i) feed.press("ArrowLeft", 0, 0.0);
  feed.press("ArrowRight", 0, 0.0);
  feed.deliver(0.4);
  EXPECT_EQ(feed.waiting(), 1u) << "still within its patience";
  feed.deliver(0.6);
  EXPECT_EQ(feed.waiting(), 0u);
  keyboard.clear();
  feed.deliver(0.7);
  EXPECT_TRUE(keyboard.empty()) << "the dropped key never arrives";
  // A press that types nothing still ends a wait for any key.
  const auto before = keyboard.pressCount();
  feed.press("Shift", shift, 1.0);
  EXPECT_EQ(keyboard.pressCount(), before + 1);
  EXPECT_TRUE(keyboard.empty());
}

}  // namespace
}  // namespace tolvane
