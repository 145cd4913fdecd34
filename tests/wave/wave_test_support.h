// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the wave player's tests: port-log entries written as data, a scripted
// card for the DSP routines, and the text of a screen row.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "support/wave_file.h"
#include "wave/port_bus.h"

namespace tolvane::testing {

inline PortAccess in(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::Kind::in, port, value};
}
inline PortAccess out(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::Kind::out, port, value};
}

// "in 22E=FF, out 226=01, ..." for failure messages.
inline std::string describe(const std::vector<PortAccess>& log) {
  std::string text;
  char item[24];
  for (const PortAccess& a : log) {
    std::snprintf(item, sizeof item, "%s %X=%02X, ", a.kind == PortAccess::Kind::in ? "in" : "out",
                  a.port, a.value);
    text += item;
  }
  return text;
}

// A row of the screen without its trailing blanks.
inline std::string rowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= screenCols; ++col) text.push_back(static_cast<char>(screen.at(row, col).code));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Answers reads with `answer(port)`, drops writes; records nothing itself.
class ScriptedBus : public PortBus {
 public:
  std::function<std::uint8_t(std::uint16_t)> answer = [](std::uint16_t) { return 0xFF; };
  std::uint8_t inPort(std::uint16_t port) override { return answer(port); }
  void outPort(std::uint16_t, std::uint8_t) override {}
};

// Memory that has no room: for routines that never allocate.
class NoMemory : public DmaMemory {
 public:
  std::optional<DmaBlock> allocate(std::size_t) override { return std::nullopt; }
  void release(const DmaBlock&) override {}
};

}  // namespace tolvane::testing
