#include "host/keys/pc_keys.h"

#include <array>

#include "host/terminal/cp437.h"

namespace tolvane {

namespace {

// The scan codes of each extended key: plain, with Shift, with Ctrl, with Alt.
struct ExtendedScans {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ExtendedScans, 22> extendedScans = {{
    {72, 72, 141, 152},  {80, 80, 145, 160},  {77, 77, 116, 157}, {75, 75, 115, 155},
    {71, 71, 119, 151},  {79, 79, 117, 159},  {82, 82, 146, 162}, {83, 83, 147, 163},
    {73, 73, 132, 153},  {81, 81, 118, 161},  {59, 84, 94, 104},  {60, 85, 95, 105},
    {61, 86, 96, 106},   {62, 87, 97, 107},   {63, 88, 98, 108},  {64, 89, 99, 109},
    {65, 90, 100, 110},  {66, 91, 101, 111},  {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
}};

constexpr std::uint8_t escCode = 27, escScan = 1, enterCode = 13, enterScan = 28;
constexpr std::uint8_t backspaceCode = 8, backspaceScan = 14, tabCode = 9, tabScan = 15;
constexpr std::uint8_t ctrlEnterCode = 10;
constexpr std::uint8_t ctrlAtScan = 3;  // Ctrl+2 gives code 0, scan 3
constexpr std::uint8_t altDigit1Scan = 120, altMinusScan = 130, altEqualsScan = 131;
constexpr std::uint8_t altEscScan = 1, altBackspaceScan = 14, altEnterScan = 28, altTabScan = 165;
constexpr std::uint8_t ctrlTabScan = 148;
constexpr std::uint8_t ctrlC = 3, ctrlS = 19;

KeyEvent key(std::uint8_t code, std::uint8_t scan) { return {KeyEvent::Kind::key, {code, scan}}; }

}  // namespace

KeyEvent namedKeyEvent(PcKey k, KeyModifiers held) {
  const auto index = static_cast<std::size_t>(k);
  if (index < extendedScans.size()) {
    const ExtendedScans& s = extendedScans[index];
    return key(0, held.ctrl ? s.ctrl : held.alt ? s.alt : held.shift ? s.shift : s.plain);
  }
  switch (k) {
    case PcKey::enter:
      return held.alt ? key(0, altEnterScan) : key(held.ctrl ? ctrlEnterCode : enterCode, enterScan);
    case PcKey::backspace:
      return held.alt ? key(0, altBackspaceScan) : key(backspaceCode, backspaceScan);
    case PcKey::tab:
      return held.alt ? key(0, altTabScan) : held.ctrl ? key(0, ctrlTabScan) : held.shift ? key(0, scan::shiftTab)
                                                                                          : key(tabCode, tabScan);
    case PcKey::escape:
      return held.alt ? key(0, altEscScan) : key(escCode, escScan);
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
    if (c >= 'a' && c <= 'z') {
      const auto code = static_cast<std::uint8_t>(c - 'a' + 1);
      if (code == ctrlC) return KeyEvent{KeyEvent::Kind::breakKey, {}};
      if (code == ctrlS) return KeyEvent{KeyEvent::Kind::pauseKey, {}};
      return key(code, scanCodeOf(static_cast<std::uint8_t>(c)));
    }
    switch (c) {
      case '[': return key(escCode, scanCodeOf('['));
      case '\\': return key(28, scanCodeOf('\\'));
      case ']': return key(29, scanCodeOf(']'));
      case '6': case '^': return key(30, scanCodeOf('6'));
      case '-': case '_': return key(31, scanCodeOf('-'));
      case '2': case '@': return key(0, ctrlAtScan);
      default: return std::nullopt;
    }
  }
  if (held.alt) {
    if (c >= 'a' && c <= 'z') return key(0, scanCodeOf(static_cast<std::uint8_t>(c)));
    if (c >= '1' && c <= '9') return key(0, static_cast<std::uint8_t>(altDigit1Scan + (c - '1')));
    if (c == '0') return key(0, altDigit1Scan + 9);
    if (c == '-') return key(0, altMinusScan);
    if (c == '=') return key(0, altEqualsScan);
    return std::nullopt;
  }
  return typedKeyEvent(c);
}

std::optional<KeyEvent> typedKeyEvent(char32_t c) {
  const auto code = cp437FromCodePoint(c);
  if (!code) return std::nullopt;
  return key(*code, scanCodeOf(*code));
}

}  // namespace tolvane
