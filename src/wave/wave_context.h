// SPDX-License-Identifier: GPL-2.0-or-later
// The wave player's own state and the machine it drives: the card's settings (kept for the
// whole run), the runtime for files, messages and waits, the port bus, DMA-reachable memory
// and the environment lookup that BLASTER is read from.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "wave/port_bus.h"

namespace tolvane {

struct Runtime;

struct SoundBlasterSettings {
  std::int16_t basePort = 0, dmaChannel = 0, repeatCount = 0;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;

inline std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

struct WaveContext {
  WaveContext(Runtime& rt, PortBus& bus, DmaMemory& memory,
              EnvironmentLookup environment = processEnvironment)
      : rt(rt), bus(bus), memory(memory), environment(std::move(environment)) {}

  Runtime& rt;
  PortBus& bus;
  DmaMemory& memory;
  SoundBlasterSettings settings;
  EnvironmentLookup environment;
};

}  // namespace tolvane
