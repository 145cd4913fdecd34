// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/key_script.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

namespace {

// Turns script text into keystrokes and types them from a separate thread. keyScript walks the
// text and passes each braced name to named, which looks in its table first, then tries the
// control letters, and throws on anything else. Typist parses the whole script before its thread
// starts, then pushes the keys one by one.
Keystroke named(std::string_view name) {
  static const std::map<std::string_view, Keystroke> keys = {
      {"Left", {0, scan::left}},         {"Right", {0, scan::right}},
      {"Up", {0, scan::up}},             {"Down", {0, scan::down}},
      {"Home", {0, scan::home}},         {"End", {0, scan::end}},
      {"Ins", {0, scan::insert}},        {"Del", {0, scan::del}},
      {"PgUp", {0, scan::pageUp}},       {"PgDn", {0, scan::pageDown}},
      {"^Left", {0, scan::ctrlLeft}},    {"^Right", {0, scan::ctrlRight}},
      {"^End", {0, scan::ctrlEnd}},      {"^Home", {0, scan::ctrlHome}},
      {"E0Left", {224, scan::left}},     {"E0Del", {224, scan::del}},
      {"F1", {0, scan::f1}},             {"F10", {0, scan::f10}},
      {"F11", {0, scan::f11}},           {"F12", {0, scan::f12}},
      {"ShiftF1", {0, 84}},              {"ShiftTab", {0, scan::shiftTab}},
      {"AltX", {0, 45}},                 {"Enter", {13, 28}},
      {"AltEnter", {0, 28}},             {"AltBS", {0, 14}},
      {"AltEsc", {0, 1}},                {"AltLeft", {0, 155}},
      {"AltComma", {0, 51}},             {"AltTab", {0, 165}},
      {"BS", {8, 14}},                   {"Rubout", {127, 14}},
      {"Tab", {9, 15}},                  {"Esc", {27, 1}},
      {"^\\", {28, 43}},                 {"^]", {29, 27}},
  };
  if (const auto it = keys.find(name); it != keys.end()) return it->second;
  // Control letters are computed: "^B" gives 'B' - 'A' + 1 = 2. Lower case is not accepted.
  if (name.size() == 2 && name[0] == '^' && name[1] >= 'A' && name[1] <= 'Z')
    return {static_cast<std::uint8_t>(name[1] - 'A' + 1), 0};
  throw std::invalid_argument("unknown key {" + std::string(name) + "}");
}

}  // namespace

std::vector<Keystroke> keyScript(std::string_view script) {
  std::vector<Keystroke> keys;
  for (std::size_t i = 0; i < script.size(); ++i) {
    // The search starts two places on, so a name has at least one character. A '{' with no closing
    // brace after that is typed as itself.
    const std::size_t close = script[i] == '{' ? script.find('}', i + 2) : script.npos;
    if (close != script.npos) {
      keys.push_back(named(script.substr(i + 1, close - i - 1)));
      // Stops on the closing brace; the loop's own increment steps past it.
      i = close;
    } else {
      keys.push_back({static_cast<std::uint8_t>(script[i]), 0});
    }
  }
  return keys;
}

// The script is parsed in the capture, on the caller's thread, so an unknown key throws to the
// test and the text need not outlive the constructor. The keyboard is held by reference and must
// outlive the Typist.
Typist::Typist(Keyboard& keyboard, std::string_view script)
    : thread_([&keyboard, keys = keyScript(script)] {
        // The first key that is not taken ends the typing, so no later key can arrive out of
        // order.
        for (const Keystroke& key : keys)
          if (!keyboard.pushWaiting(key, std::chrono::seconds(30))) return;
      }) {}

// Blocks until the script is typed or a push gives up.
Typist::~Typist() { thread_.join(); }

}  // namespace tolvane::testing
