// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/port_bus.h"

namespace tolvane {

// Each access goes to the inner bus before it is logged, so a read can record its value. The lock
// covers the log alone, so concurrent accesses may be logged in a different order than they were
// made.
std::uint8_t RecordingPortBus::inPort(std::uint16_t port) {
  const std::uint8_t value = inner_.inPort(port);
  std::lock_guard lock(mutex_);
  log_.push_back({PortAccess::Kind::in, port, value});
  return value;
}

void RecordingPortBus::outPort(std::uint16_t port, std::uint8_t value) {
  inner_.outPort(port, value);
  std::lock_guard lock(mutex_);
  log_.push_back({PortAccess::Kind::out, port, value});
}

std::vector<PortAccess> RecordingPortBus::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void RecordingPortBus::clear() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace tolvane
