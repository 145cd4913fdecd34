// SPDX-License-Identifier: GPL-2.0-or-later
// Turns the bytes a terminal sends into what the keyboard hook acts on: keystrokes (code,
// scan), Ctrl+Break, the pause key, the suspend key (Ctrl+Z), or bytes that make no
// keystroke. ESC before a key in one burst is Alt with that key (Alt+Enter is code 0, scan
// 28, never Esc and Enter). Pure: no I/O and no clock of its own; the caller passes the
// arrival time, so the Esc wait is testable and a fuzzer can feed it. Every byte ends up in
// exactly one event, so each counts as a press, except a terminal's answers and the
// keyboard protocol's key releases. Where the protocol gives a key's event type, the
// keystroke says whether it was a press or a repeat.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "host/keys/pc_keys.h"

namespace tolvane {

class KeyDecoder {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // A lone Esc (or a sequence cut off) is resolved this long after its last byte.
  static constexpr std::chrono::milliseconds escapeWait{25};
  // Longer sequences are no key of ours: skipped to their end, memory stays bounded.
  static constexpr std::size_t maxSequenceBytes = 32;

  void feed(std::span<const std::uint8_t> bytes, Time now, std::vector<KeyEvent>& out);
  void feed(std::uint8_t byte, Time now, std::vector<KeyEvent>& out);
  // Resolves a stalled sequence once `now` has reached deadline(): Esc alone is the Esc
  // key, ESC ESC Alt+Esc, ESC O and ESC [ alone Alt+O and Alt+[, anything else cut off is
  // dropped.
  void expire(Time now, std::vector<KeyEvent>& out);
  std::optional<Time> deadline() const;
  bool pending() const { return state_ != State::ground; }

 private:
  enum class State { ground, escape, csi, csiSkip, ss3, linuxFunction, mouse, utf8 };

  void ground(std::uint8_t byte, std::vector<KeyEvent>& out);
  void afterEscape(std::uint8_t byte, std::vector<KeyEvent>& out);
  void toGround();
  void resolve(std::vector<KeyEvent>& out);
  void finishCsi(std::uint8_t final, std::vector<KeyEvent>& out);
  void finishCsiKey(std::uint8_t final, const std::vector<int>& params, std::vector<KeyEvent>& out);
  void finishSs3(std::uint8_t final, std::vector<KeyEvent>& out);
  void finishUtf8(std::vector<KeyEvent>& out);
  // The xterm modifier parameter with Alt added when an ESC came first.
  int withAlt(int modifier) const;

  State state_ = State::ground;
  std::string sequence_;  // parameter and intermediate bytes of a CSI or SS3
  char32_t codePoint_ = 0;
  int utf8Left_ = 0, utf8Length_ = 0;
  int mouseLeft_ = 0;  // bytes of an X10 mouse report still to come
  bool alt_ = false;   // an ESC came before this sequence or character: Alt is held
  Time last_{};
};

}  // namespace tolvane
