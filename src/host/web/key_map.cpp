// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/key_map.h"

#include <array>
#include <cstdint>
#include <optional>

#include "host/keys/pc_keys.h"

namespace tolvane {

namespace {

// The one code point of a key value that is a single character; nothing for a key name.
std::optional<char32_t> singleCodePoint(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(key[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (key.size() != length) return std::nullopt;
  if (length == 1) return lead;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(key[i]) & 0x3F);
  return cp;
}

struct NamedKey {
  std::string_view name;
  PcKey key;
};
constexpr std::array<NamedKey, 28> namedKeys = {{
    {"ArrowUp", PcKey::up}, {"ArrowDown", PcKey::down}, {"ArrowRight", PcKey::right},
    {"ArrowLeft", PcKey::left}, {"Home", PcKey::home}, {"End", PcKey::end},
    {"Insert", PcKey::insert}, {"Delete", PcKey::del}, {"PageUp", PcKey::pageUp},
    {"PageDown", PcKey::pageDown}, {"F1", PcKey::f1}, {"F2", PcKey::f2}, {"F3", PcKey::f3},
    {"F4", PcKey::f4}, {"F5", PcKey::f5}, {"F6", PcKey::f6}, {"F7", PcKey::f7}, {"F8", PcKey::f8},
    {"F9", PcKey::f9}, {"F10", PcKey::f10}, {"F11", PcKey::f11}, {"F12", PcKey::f12},
    {"Enter", PcKey::enter}, {"Backspace", PcKey::backspace}, {"Tab", PcKey::tab},
    {"Escape", PcKey::escape}, {"Pause", PcKey::pause}, {"Cancel", PcKey::breakKey},
}};

constexpr KeyEvent pressOnly{KeyEvent::Kind::ignored, {}};

}  // namespace

KeyEvent webKeyEvent(std::string_view key, unsigned m) {
  using namespace webModifier;
  if (m & meta) return pressOnly;  // the system's shortcuts, not the game's keys
  const KeyModifiers held{(m & shift) != 0, (m & ctrl) != 0, (m & alt) != 0};
  if (const auto c = singleCodePoint(key)) {
    const bool altGr = held.ctrl && held.alt;
    const auto event = altGr || !(held.ctrl || held.alt) ? typedKeyEvent(*c) : chordedKeyEvent(*c, held);
    return event.value_or(pressOnly);
  }
  for (const auto& k : namedKeys)
    if (k.name == key) return namedKeyEvent(k.key, held);
  return pressOnly;
}

void WebKeyFeed::press(std::string_view key, unsigned modifiers, double now) {
  const KeyEvent e = webKeyEvent(key, modifiers);
  switch (e.kind) {
    case KeyEvent::Kind::breakKey: keyboard_.pressBreak(); break;
    case KeyEvent::Kind::pauseKey: keyboard_.pressPause(); break;
    case KeyEvent::Kind::noPress:
    case KeyEvent::Kind::keyProtocol:  // a terminal's; never a page's
      break;
    case KeyEvent::Kind::ignored:
    case KeyEvent::Kind::suspendKey:  // the terminal's job control; a page has none
      keyboard_.notePress();
      break;
    case KeyEvent::Kind::key:
      // Behind a backlog a key waits its turn, so keys keep their order.
      // (A key kept back counts as a press when it reaches the buffer.)
      if (const bool repeat = (modifiers & webModifier::repeat) != 0;
          !backlog_.empty() || !keyboard_.push(e.key, repeat))
        backlog_.push_back({e.key, repeat, now});
      break;
  }
}

void WebKeyFeed::deliver(double now) {
  while (!backlog_.empty() && keyboard_.push(backlog_.front().key, backlog_.front().repeat))
    backlog_.pop_front();
  if (!backlog_.empty() && now - backlog_.front().arrived > patience_) backlog_.clear();
}

}  // namespace tolvane
