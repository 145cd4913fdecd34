// SPDX-License-Identifier: GPL-2.0-or-later
// Keystrokes written as text for tests: plain bytes are character keys, names in braces
// are the others ("{Left}", "{^End}", "{^B}", "{F1}", "{Enter}", ...). A Typist feeds a
// script into the keyboard from its own thread, waiting for room, so scripts longer than
// the 15-key buffer reach the program whole and in order.
#pragma once
#include <string_view>
#include <thread>
#include <vector>

#include "console/keyboard.h"

namespace tolvane::testing {

std::vector<Keystroke> keyScript(std::string_view script);

class Typist {
 public:
  Typist(Keyboard& keyboard, std::string_view script);
  ~Typist();
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

 private:
  std::thread thread_;
};

}  // namespace tolvane::testing
