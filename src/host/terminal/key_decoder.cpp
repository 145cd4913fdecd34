// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/key_decoder.h"

#include <array>
#include <string_view>

#include "host/terminal/cp437.h"

namespace tolvane {

namespace {

constexpr std::uint8_t esc = 0x1B, ctrlC = 0x03, ctrlS = 0x13, ctrlZ = 0x1A, del = 0x7F;
constexpr std::uint8_t backspaceCode = 8, enterCode = 13, tabCode = 9;
constexpr std::uint8_t escScan = 1, backspaceScan = 14, tabScan = 15, enterScan = 28;
constexpr std::uint8_t ctrlAtScan = 3;  // Ctrl+2 / Ctrl+@ gives code 0, scan 3
constexpr std::uint8_t altTabScan = 165;
constexpr std::uint8_t altOScan = 24, altBracketScan = 26;
constexpr int mouseReportBytes = 3;

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4).
constexpr int shiftBit = 1, altBit = 2, ctrlBit = 4;

enum Named : std::size_t { up, down, right, left, home, end, insert, delete_, pageUp, pageDown,
                           f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 };
static_assert(static_cast<std::size_t>(PcKey::f12) == f12, "the named keys in the PC key table's order");

KeyEvent extended(Named key, int modifier) {
  const int bits = modifier > 1 ? modifier - 1 : 0;
  const KeyModifiers held{(bits & shiftBit) != 0, (bits & ctrlBit) != 0, (bits & altBit) != 0};
  return {KeyEvent::Kind::key, extendedKeystroke(static_cast<PcKey>(key), held)};
}

KeyEvent key(std::uint8_t code, std::uint8_t scan) { return {KeyEvent::Kind::key, {code, scan}}; }
constexpr std::array<Named, 4> rxvtArrows = {up, down, right, left};  // finals a to d
constexpr KeyEvent ignoredEvent{KeyEvent::Kind::ignored, {}};
constexpr int repeatEvent = 2, releaseEvent = 3;  // the keyboard protocol's event types

// Parameters of a CSI: numbers split at ';', empty ones 0. False on anything else.
// The parameters' first fields; `event` gets the second field of the second parameter (the
// keyboard protocol's event type: 1 press, 2 repeat, 3 release), 1 when there is none.
bool parseParams(std::string_view text, std::vector<int>& params, int& event) {
  constexpr int paramLimit = 10000;
  params.assign(1, 0);
  event = 1;
  int field = 0;  // within the parameter: 0 its value, 1 and on its sub-fields
  for (char c : text) {
    if (c == ';') {
      params.push_back(0);
      field = 0;
    } else if (c == ':') {
      if (++field == 1 && params.size() == 2) event = 0;
    } else if (c >= '0' && c <= '9') {
      if (field == 0 && params.back() < paramLimit) params.back() = params.back() * 10 + (c - '0');
      else if (field == 1 && params.size() == 2 && event < paramLimit) event = event * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// `CSI n ~` numbers of the VT220 editing and function keys.
std::optional<Named> tildeKey(int n) {
  switch (n) {
    case 1: case 7: return home;
    case 2: return insert;
    case 3: return delete_;
    case 4: case 8: return end;
    case 5: return pageUp;
    case 6: return pageDown;
    case 11: return f1;
    case 12: return f2;
    case 13: return f3;
    case 14: return f4;
    case 15: return f5;
    case 17: return f6;
    case 18: return f7;
    case 19: return f8;
    case 20: return f9;
    case 21: return f10;
    case 23: return f11;
    case 24: return f12;
    default: return std::nullopt;
  }
}

// Final letters shared by CSI and SS3: cursor keys, Home, End and F1-F4.
std::optional<Named> letterKey(std::uint8_t final) {
  switch (final) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': return f1;
    case 'Q': return f2;
    case 'R': return f3;
    case 'S': return f4;
    default: return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, Time now, std::vector<KeyEvent>& out) {
  for (std::uint8_t b : bytes) feed(b, now, out);
}

std::optional<KeyDecoder::Time> KeyDecoder::deadline() const {
  if (state_ == State::ground) return std::nullopt;
  return last_ + escapeWait;
}

void KeyDecoder::expire(Time now, std::vector<KeyEvent>& out) {
  if (state_ != State::ground && now >= last_ + escapeWait) resolve(out);
}

void KeyDecoder::toGround() {
  state_ = State::ground;
  sequence_.clear();
  alt_ = false;
}

void KeyDecoder::resolve(std::vector<KeyEvent>& out) {
  const bool introducerOnly = sequence_.empty();
  if (state_ == State::escape) out.push_back(alt_ ? key(0, escScan) : key(esc, escScan));
  else if (state_ == State::ss3 && introducerOnly) out.push_back(key(0, altOScan));
  else if (state_ == State::csi && introducerOnly) out.push_back(key(0, altBracketScan));
  else out.push_back(ignoredEvent);
  toGround();
}

void KeyDecoder::feed(std::uint8_t b, Time now, std::vector<KeyEvent>& out) {
  expire(now, out);
  last_ = now;
  const bool finalByte = b >= 0x40 && b <= 0x7E;
  const bool paramByte = b >= 0x20 && b <= 0x3F;
  switch (state_) {
    case State::ground:
      ground(b, out);
      return;
    case State::escape:
      afterEscape(b, out);
      return;
    case State::csi:
    case State::csiSkip:
      if (state_ == State::csi && sequence_.empty() && b == '[') {
        state_ = State::linuxFunction;
      } else if (state_ == State::csi && sequence_.empty() && b == 'M') {
        state_ = State::mouse;  // X10 mouse report: three bytes follow
        mouseLeft_ = mouseReportBytes;
      } else if (state_ == State::csi && b == '$' && !sequence_.empty() &&
                 sequence_.find_first_not_of("0123456789") == std::string::npos) {
        finishCsi(b, out);  // rxvt's Shift form of the editing keys: ESC [ 7 $
        toGround();
      } else if (paramByte) {
        if (state_ == State::csi && sequence_.size() < maxSequenceBytes)
          sequence_ += static_cast<char>(b);
        else
          state_ = State::csiSkip;
      } else if (finalByte) {
        if (state_ == State::csi) finishCsi(b, out);
        else out.push_back(ignoredEvent);
        toGround();
      } else {
        resolve(out);  // cut off by a byte that cannot belong to it
        ground(b, out);
      }
      return;
    case State::ss3:
      if (((b >= '0' && b <= '9') || b == ';') && sequence_.size() < maxSequenceBytes) {
        sequence_ += static_cast<char>(b);
      } else if (finalByte) {
        finishSs3(b, out);
        toGround();
      } else {
        out.push_back(ignoredEvent);
        toGround();
        ground(b, out);
      }
      return;
    case State::linuxFunction:
      if (b >= 'A' && b <= 'E') {
        out.push_back(extended(static_cast<Named>(f1 + (b - 'A')), alt_ ? 1 + altBit : 1));
        toGround();
      } else {
        out.push_back(ignoredEvent);
        toGround();
        if (!finalByte) ground(b, out);
      }
      return;
    case State::mouse:
      // A report's bytes are 32 and up: a control byte is a key of its own (Ctrl+C is
      // never lost in a report cut off).
      if (b < 0x20) {
        resolve(out);
        ground(b, out);
      } else if (--mouseLeft_ == 0) {
        out.push_back(ignoredEvent);
        toGround();
      }
      return;
    case State::utf8:
      if ((b & 0xC0) == 0x80) {
        codePoint_ = (codePoint_ << 6) | (b & 0x3F);
        if (--utf8Left_ == 0) finishUtf8(out);
      } else {
        resolve(out);
        ground(b, out);
      }
      return;
  }
}

// The byte after ESC in one burst: a sequence, or Alt held with a key. Alt with a key the
// PC has no Alt code for still comes as an extended key (code 0), so nothing that reads
// keys ever takes it for Esc followed by the key.
void KeyDecoder::afterEscape(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b == '[') {
    state_ = State::csi;
  } else if (b == 'O') {
    state_ = State::ss3;
  } else if (b == esc) {
    if (alt_) out.push_back(key(0, escScan));  // ESC ESC ESC: Alt+Esc, then a new ESC
    alt_ = !alt_;
  } else if (alt_) {
    out.push_back(key(0, escScan));  // ESC ESC and then no sequence: Alt+Esc
    toGround();
    ground(b, out);
  } else if (b == ctrlC || b == ctrlS || b == ctrlZ) {
    ground(b, out);  // the hook's keys act with Alt held too
  } else if (b == enterCode || b == '\n') {
    toGround();
    out.push_back(key(0, enterScan));
  } else if (b == backspaceCode || b == del) {
    toGround();
    out.push_back(key(0, backspaceScan));
  } else if (b == tabCode) {
    toGround();
    out.push_back(key(0, altTabScan));
  } else if (b < 0x80) {
    toGround();
    out.push_back(key(0, altScanOf(b)));
  } else {
    // Alt with a character beyond ASCII has no PC code: the character is read whole and
    // dropped.
    ground(b, out);
    alt_ = state_ == State::utf8;
  }
}

void KeyDecoder::ground(std::uint8_t b, std::vector<KeyEvent>& out) {
  state_ = State::ground;
  alt_ = false;
  if (b == ctrlC) {
    out.push_back({KeyEvent::Kind::breakKey, {}});
  } else if (b == ctrlS) {
    out.push_back({KeyEvent::Kind::pauseKey, {}});
  } else if (b == ctrlZ) {
    out.push_back({KeyEvent::Kind::suspendKey, {}});
  } else if (b == esc) {
    state_ = State::escape;
  } else if (b == backspaceCode || b == del) {
    out.push_back(key(backspaceCode, backspaceScan));
  } else if (b == tabCode) {
    out.push_back(key(tabCode, tabScan));
  } else if (b == enterCode) {
    out.push_back(key(enterCode, enterScan));
  } else if (b == 0) {
    out.push_back(key(0, ctrlAtScan));
  } else if (b < 0x20) {
    out.push_back(key(b, scanCodeOf(ctrlBase(b))));
  } else if (b < 0x80) {
    out.push_back(key(b, scanCodeOf(b)));
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = State::utf8;
    utf8Length_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    utf8Left_ = utf8Length_ - 1;
    codePoint_ = b & (0x7F >> utf8Length_);
  } else {
    out.push_back(ignoredEvent);  // a stray continuation byte or an impossible lead byte
  }
}

void KeyDecoder::finishCsi(std::uint8_t final, std::vector<KeyEvent>& out) {
  // `CSI ? ...`: only a terminal's answers take this form (the keyboard protocol's flags
  // `CSI ? flags u`, the device attributes `CSI ? ... c`), never a key.
  if (!sequence_.empty() && sequence_[0] == '?') {
    out.push_back({final == 'u' ? KeyEvent::Kind::keyProtocol : KeyEvent::Kind::noPress, {}});
    return;
  }
  std::vector<int> params;
  int event = 1;
  if (!parseParams(sequence_, params, event)) {  // private forms, intermediates: no key of ours
    out.push_back(ignoredEvent);
    return;
  }
  if (event == releaseEvent) {
    out.push_back({KeyEvent::Kind::noPress, {}});
    return;
  }
  const std::size_t before = out.size();
  finishCsiKey(final, params, out);
  // The keyboard protocol says which it was when it gives the event type.
  if (sequence_.find(':') != std::string::npos)
    for (std::size_t i = before; i < out.size(); ++i)
      if (out[i].kind == KeyEvent::Kind::key)
        out[i].stroke = event == repeatEvent ? KeyEvent::Stroke::repeat : KeyEvent::Stroke::press;
}

void KeyDecoder::finishCsiKey(std::uint8_t final, const std::vector<int>& params, std::vector<KeyEvent>& out) {
  // xterm puts the modifier second (ESC [ 1 ; 5 D); its old form and SCO put it alone
  // before a letter (ESC [ 5 D).
  int modifier = params.size() > 1 ? params[1] : 1;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    // rxvt marks Shift with '$', Ctrl with '^' and both with '@' in place of the modifier.
    const int rxvtBits = final == '^' ? ctrlBit : final == '$' ? shiftBit
                         : final == '@' ? ctrlBit | shiftBit : 0;
    if (rxvtBits) modifier = 1 + rxvtBits;
    const auto named = tildeKey(params[0]);
    out.push_back(named ? extended(*named, withAlt(modifier)) : ignoredEvent);
  } else if (final == 'Z') {
    out.push_back(key(0, scan::shiftTab));
  } else if (const auto named = letterKey(final)) {
    if (params.size() == 1 && params[0] > 1) modifier = params[0];
    out.push_back(extended(*named, withAlt(modifier)));
  } else if (final >= 'a' && final <= 'd' && params.size() == 1 && params[0] == 0) {
    out.push_back(extended(rxvtArrows[final - 'a'], withAlt(1 + shiftBit)));  // rxvt Shift
  } else {
    out.push_back(ignoredEvent);
  }
}

void KeyDecoder::finishSs3(std::uint8_t final, std::vector<KeyEvent>& out) {
  std::vector<int> params;
  int event = 1;
  parseParams(sequence_, params, event);
  // ESC O 1 ; 2 P and ESC O 5 D: the modifier second, or alone.
  const int modifier = params.size() > 1 ? params[1] : params[0] > 0 ? params[0] : 1;
  if (const auto named = letterKey(final)) {
    out.push_back(extended(*named, withAlt(modifier)));
  } else if (final >= 'a' && final <= 'd') {
    out.push_back(extended(rxvtArrows[final - 'a'], withAlt(1 + ctrlBit)));  // rxvt Ctrl
  } else if (final == 'M') {
    out.push_back(alt_ ? key(0, enterScan) : key(enterCode, enterScan));  // keypad Enter
  } else if (final >= 'j' && final <= 'y') {
    // The application keypad: * + , - . / and the digits.
    const auto code = static_cast<std::uint8_t>(final - 'j' + '*');
    out.push_back(alt_ ? key(0, altScanOf(code)) : key(code, scanCodeOf(code)));
  } else {
    out.push_back(ignoredEvent);
  }
}

int KeyDecoder::withAlt(int modifier) const {
  return alt_ ? 1 + (((modifier > 1 ? modifier : 1) - 1) | altBit) : modifier;
}

void KeyDecoder::finishUtf8(std::vector<KeyEvent>& out) {
  state_ = State::ground;
  constexpr std::array<char32_t, 5> smallestOfLength = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = codePoint_ >= smallestOfLength[utf8Length_] && codePoint_ <= 0x10FFFF &&
                     !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
  const auto code = valid ? cp437FromCodePoint(codePoint_) : std::nullopt;
  out.push_back(code && !alt_ ? key(*code, 0) : ignoredEvent);
  alt_ = false;
}

}  // namespace tolvane
