// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/keys/pc_keys.h"

#include <array>
#include <string_view>

#include "host/terminal/cp437.h"

namespace tolvane {

namespace {

// The scan codes of each extended key: plain, with Shift, with Ctrl, with Alt.
struct ExtendedScans {
  std::uint8_t plain, shift, ctrl, alt;
};
// Indexed by PcKey's value, so the rows follow the order of the enum from up to f12: a key added
// or moved there needs its row added or moved here. For example, f1 is row 10, whose Alt scan code
// is 104.
constexpr std::array<ExtendedScans, static_cast<std::size_t>(PcKey::f12) + 1> extendedScans = {{
    {72, 72, 141, 152},  {80, 80, 145, 160},  {77, 77, 116, 157}, {75, 75, 115, 155},
    {71, 71, 119, 151},  {79, 79, 117, 159},  {82, 82, 146, 162}, {83, 83, 147, 163},
    {73, 73, 132, 153},  {81, 81, 118, 161},  {59, 84, 94, 104},  {60, 85, 95, 105},
    {61, 86, 96, 106},   {62, 87, 97, 107},   {63, 88, 98, 108},  {64, 89, 99, 109},
    {65, 90, 100, 110},  {66, 91, 101, 111},  {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
}};

// The US layout, row by row: each string starts at the scan code beside it.
struct LayoutRow {
  std::uint8_t firstScan;
  std::string_view plain, shifted;
};
// A character's place in its string plus the row's first scan code is its scan code, so both
// strings of a row must keep the same key order. The e stands at place 2 of the row from 16, which
// gives 18.
constexpr std::array<LayoutRow, 4> layout = {{
    {2, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
}};
constexpr std::uint8_t spaceScan = 57;
constexpr std::uint8_t digitRowFirstScan = 2, digitRowLastScan = 13;  // 1 to 9, 0, -, =
constexpr std::uint8_t altDigit1Scan = 120;

constexpr std::uint8_t escCode = 27, escScan = 1, enterCode = 13, enterScan = 28;
constexpr std::uint8_t backspaceCode = 8, backspaceScan = 14, tabCode = 9, tabScan = 15;
constexpr std::uint8_t ctrlEnterCode = 10;
constexpr std::uint8_t ctrlAtScan = 3;  // Ctrl+2 gives code 0, scan 3
constexpr std::uint8_t altTabScan = 165, ctrlTabScan = 148;
constexpr std::uint8_t ctrlC = 3, ctrlS = 19;

KeyEvent key(std::uint8_t code, std::uint8_t scan) { return {KeyEvent::Kind::key, {code, scan}}; }

}  // namespace

// Tries the unshifted string of a row before its shifted one, and both give the key's scan code: a
// and A are 30. The strings hold no space, so that key is answered first; Enter or an accented
// letter ends at 0.
std::uint8_t scanCodeOf(std::uint8_t code) {
  if (code == ' ') return spaceScan;
  for (const auto& row : layout) {
    if (auto i = row.plain.find(static_cast<char>(code)); i != std::string_view::npos)
      return static_cast<std::uint8_t>(row.firstScan + i);
    if (auto i = row.shifted.find(static_cast<char>(code)); i != std::string_view::npos)
      return static_cast<std::uint8_t>(row.firstScan + i);
  }
  return 0;
}

// Takes 1 to 26 or 28 to 31. Code 27 must not come here, since its index would be -1. Code 29
// picks place 1, the ].
std::uint8_t ctrlBase(std::uint8_t code) {
  constexpr std::array<char, 4> ctrlPunctuation = {'\\', ']', '6', '-'};
  return static_cast<std::uint8_t>(code <= 26 ? 'a' + code - 1 : ctrlPunctuation[code - 28]);
}

std::uint8_t altScanOf(std::uint8_t code) {
  // Handled before ctrlBase, which would turn code 0 into the backquote.
  if (code == 0) return ctrlAtScan;
  const std::uint8_t scan = scanCodeOf(code < 0x20 ? ctrlBase(code) : code);
  // The digit row moves from 2..13 to 120..131. Code 30 is typed with 6, whose scan code 7 gives
  // 125.
  if (scan >= digitRowFirstScan && scan <= digitRowLastScan)
    return static_cast<std::uint8_t>(altDigit1Scan + (scan - digitRowFirstScan));
  return scan;
}

Keystroke extendedKeystroke(PcKey k, KeyModifiers held) {
  const ExtendedScans& s = extendedScans[static_cast<std::size_t>(k)];
  return {0, held.ctrl ? s.ctrl : held.alt ? s.alt : held.shift ? s.shift : s.plain};
}

KeyEvent namedKeyEvent(PcKey k, KeyModifiers held) {
  // Keys up to f12 come from the table; those declared after it are left to the switch.
  if (static_cast<std::size_t>(k) < extendedScans.size()) return {KeyEvent::Kind::key, extendedKeystroke(k, held)};
  switch (k) {
    case PcKey::enter:
      return held.alt ? key(0, enterScan) : key(held.ctrl ? ctrlEnterCode : enterCode, enterScan);
    case PcKey::backspace:
      return held.alt ? key(0, backspaceScan) : key(backspaceCode, backspaceScan);
    case PcKey::tab:
      return held.alt ? key(0, altTabScan) : held.ctrl ? key(0, ctrlTabScan) : held.shift ? key(0, scan::shiftTab)
                                                                                          : key(tabCode, tabScan);
    case PcKey::escape:
      return held.alt ? key(0, escScan) : key(escCode, escScan);
    case PcKey::pause:
      return {held.ctrl ? KeyEvent::Kind::breakKey : KeyEvent::Kind::pauseKey, {}};
    case PcKey::breakKey:
      return {KeyEvent::Kind::breakKey, {}};
    default:
      return {};
  }
}

std::optional<KeyEvent> chordedKeyEvent(char32_t c, KeyModifiers held) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (held.ctrl) {
    std::uint8_t code;
    if (c >= 'a' && c <= 'z') code = static_cast<std::uint8_t>(c - 'a' + 1);
    else if (c == '[') return held.alt ? key(0, escScan) : key(escCode, escScan);
    else if (c == '\\') code = 28;
    else if (c == ']') code = 29;
    else if (c == '6' || c == '^') code = 30;
    else if (c == '-' || c == '_') code = 31;
    else if (c == '2' || c == '@') return key(0, ctrlAtScan);
    else return std::nullopt;
    // Break and pause are decided before Alt is looked at, so Ctrl+Alt+C breaks too.
    if (code == ctrlC) return KeyEvent{KeyEvent::Kind::breakKey, {}};
    if (code == ctrlS) return KeyEvent{KeyEvent::Kind::pauseKey, {}};
    // With Alt as well a terminal sends ESC and the control code: Alt with the key.
    if (held.alt) return key(0, altScanOf(code));
    // Ctrl+6 has code 30, goes back to the 6 through ctrlBase and so carries scan code 7.
    return key(code, scanCodeOf(ctrlBase(code)));
  }
  if (held.alt) {
    // The range keeps the cast to one byte lossless and shuts out control characters, which
    // altScanOf would take for the keys that type them with Ctrl.
    if (c >= ' ' && c < 0x7F) return key(0, altScanOf(static_cast<std::uint8_t>(c)));
    return std::nullopt;
  }
  return typedKeyEvent(c);
}

std::optional<KeyEvent> typedKeyEvent(char32_t c) {
  const auto code = cp437FromCodePoint(c);
  if (!code) return std::nullopt;
  // A code page character that the US layout lacks keeps its code and gets scan code 0.
  return key(*code, scanCodeOf(*code));
}

}  // namespace tolvane
