#include "host/web/key_map.h"

#include <array>
#include <cstdint>
#include <optional>

#include "host/terminal/cp437.h"

namespace tolvane {

namespace {

constexpr char esc = '\x1b';
constexpr char breakByte = '\x03', pauseByte = '\x13', deleteByte = '\x7f', backspaceByte = '\x08';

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

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4).
int modifierParameter(unsigned m) {
  return 1 + ((m & webModifier::shift) ? 1 : 0) + ((m & webModifier::alt) ? 2 : 0) +
         ((m & webModifier::ctrl) ? 4 : 0);
}

// `ESC [ final`, or `ESC [ 1 ; m final` with modifiers (`ss3` for the unmodified F1-F4).
std::string letterSequence(char final, unsigned m, bool ss3 = false) {
  const int p = modifierParameter(m);
  if (p == 1) return std::string{esc, ss3 ? 'O' : '[', final};
  return std::string{esc, '['} + "1;" + std::to_string(p) + final;
}

// `ESC [ n ~`, or `ESC [ n ; m ~` with modifiers.
std::string tildeSequence(int n, unsigned m) {
  const int p = modifierParameter(m);
  return std::string{esc, '['} + std::to_string(n) + (p == 1 ? "" : ";" + std::to_string(p)) + '~';
}

struct NamedKey {
  std::string_view name;
  char letter;  // CSI/SS3 final, or 0
  int tilde;    // CSI n ~, or 0
  bool ss3;
};
constexpr std::array<NamedKey, 20> namedKeys = {{
    {"ArrowUp", 'A', 0, false},   {"ArrowDown", 'B', 0, false}, {"ArrowRight", 'C', 0, false},
    {"ArrowLeft", 'D', 0, false}, {"Home", 'H', 0, false},      {"End", 'F', 0, false},
    {"Insert", 0, 2, false},      {"Delete", 0, 3, false},      {"PageUp", 0, 5, false},
    {"PageDown", 0, 6, false},    {"F1", 'P', 0, true},         {"F2", 'Q', 0, true},
    {"F3", 'R', 0, true},         {"F4", 'S', 0, true},         {"F5", 0, 15, false},
    {"F6", 0, 17, false},         {"F7", 0, 18, false},         {"F8", 0, 19, false},
    {"F9", 0, 20, false},         {"F10", 0, 21, false},
}};

// Ctrl with a character: the control code xterm sends, or nothing when it sends the
// character unchanged.
std::optional<char> controlCode(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 1);
  switch (c) {
    case '@': case '2': case ' ': return '\0';
    case '[': case '3': return esc;
    case '\\': case '4': return '\x1c';
    case ']': case '5': return '\x1d';
    case '^': case '6': return '\x1e';
    case '_': case '-': case '/': case '7': return '\x1f';
    default: return std::nullopt;
  }
}

}  // namespace

std::string webKeyBytes(std::string_view key, unsigned m) {
  using namespace webModifier;
  if (m & meta) return {};  // the system's shortcuts, not the game's keys
  const bool ctrlOnly = (m & ctrl) && !(m & alt);
  if (const auto c = singleCodePoint(key)) {
    // Ctrl and Alt together is AltGr on most layouts: the character it gives is typed.
    if (ctrlOnly) {
      if (const auto code = controlCode(*c)) return std::string(1, *code);
    }
    std::string typed = utf8Encode(*c);
    if ((m & alt) && !(m & ctrl)) typed.insert(typed.begin(), esc);
    return typed;
  }
  if (key == "Enter") return "\r";
  if (key == "Tab") return (m & shift) ? std::string{esc, '[', 'Z'} : "\t";
  if (key == "Backspace") return std::string(1, (m & ctrl) ? backspaceByte : deleteByte);
  if (key == "Escape") return std::string(1, esc);
  if (key == "Pause") return std::string(1, (m & ctrl) ? breakByte : pauseByte);
  if (key == "Cancel") return std::string(1, breakByte);  // Ctrl+Break
  if (key == "F11") return tildeSequence(23, m);
  if (key == "F12") return tildeSequence(24, m);
  for (const auto& k : namedKeys) {
    if (k.name != key) continue;
    return k.letter != 0 ? letterSequence(k.letter, m, k.ss3) : tildeSequence(k.tilde, m);
  }
  return {};
}

std::vector<KeyEvent> webKeyEvents(std::string_view key, unsigned modifiers) {
  const std::string bytes = webKeyBytes(key, modifiers);
  // A key event is whole: a lone Esc needs no wait to be told from a sequence.
  KeyDecoder decoder;
  const KeyDecoder::Time now{};
  std::vector<KeyEvent> events;
  decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), now, events);
  decoder.expire(now + KeyDecoder::escapeWait, events);
  if (events.empty()) events.push_back({KeyEvent::Kind::ignored, {}});
  return events;
}

void WebKeyFeed::press(std::string_view key, unsigned modifiers, double now) {
  for (const KeyEvent& e : webKeyEvents(key, modifiers)) {
    switch (e.kind) {
      case KeyEvent::Kind::breakKey: keyboard_.pressBreak(); break;
      case KeyEvent::Kind::pauseKey: keyboard_.pressPause(); break;
      case KeyEvent::Kind::ignored: keyboard_.notePress(); break;
      case KeyEvent::Kind::key:
        // Behind a backlog a key waits its turn, so keys keep their order.
        // (A key kept back counts as a press when it reaches the buffer.)
        if (!backlog_.empty() || !keyboard_.push(e.key)) backlog_.push_back({e.key, now});
        break;
    }
  }
}

void WebKeyFeed::deliver(double now) {
  while (!backlog_.empty() && keyboard_.push(backlog_.front().key)) backlog_.pop_front();
  if (!backlog_.empty() && now - backlog_.front().arrived > patience_) backlog_.clear();
}

}  // namespace tolvane
