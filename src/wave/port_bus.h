// SPDX-License-Identifier: GPL-2.0-or-later
// What the wave player needs from the machine: one-byte I/O ports and conventional memory
// that a DMA controller can reach. The simulated PC (host/pc) implements both; tests wrap
// a bus in a RecordingPortBus to compare port sequences value for value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

class PortBus {
 public:
  virtual ~PortBus() = default;
  // A port with no device behind it reads 0xFF; a write to one is lost.
  virtual std::uint8_t inPort(std::uint16_t port) = 0;
  virtual void outPort(std::uint16_t port, std::uint8_t value) = 0;
  // At least how long every port reads as it does now, if nothing is written: a polling
  // loop may rest that long. 0 when the devices cannot tell; infinity when only a write
  // can change anything.
  virtual double secondsUntilChange() { return 0; }
};

inline constexpr std::uint32_t dmaPageBytes = 0x10000;  // a transfer never crosses a 64 KiB page

// A block buffer in conventional memory, addressed as a real-mode segment:offset pair.
struct DmaBlock {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  std::span<std::uint8_t> bytes;  // stays valid until the block is released

  // Segment times 16 plus offset, both unsigned, computed in 32 bits.
  std::uint32_t physicalAddress() const {
    return static_cast<std::uint32_t>(segment) * 16u + offset;
  }
};

class DmaMemory {
 public:
  virtual ~DmaMemory() = default;
  // A buffer of `size` bytes (1..65536) lying inside one 64 KiB page, or nullopt when no such
  // room is left. The program writes the bytes before it starts the transfer that reads them.
  virtual std::optional<DmaBlock> allocate(std::size_t size) = 0;
  virtual void release(const DmaBlock& block) = 0;
};

// Releases its block when it goes out of scope, also when the program ends from inside.
class DmaBlockHold {
 public:
  DmaBlockHold(DmaMemory& memory, DmaBlock block) : memory_(memory), block_(block) {}
  ~DmaBlockHold() { memory_.release(block_); }
  DmaBlockHold(const DmaBlockHold&) = delete;
  DmaBlockHold& operator=(const DmaBlockHold&) = delete;
  const DmaBlock& block() const { return block_; }

 private:
  DmaMemory& memory_;
  DmaBlock block_;
};

// One port access as a RecordingPortBus saw it.
struct PortAccess {
  enum class Kind : std::uint8_t { in, out };
  Kind kind = Kind::in;
  std::uint16_t port = 0;
  std::uint8_t value = 0;  // the byte read or written
  bool operator==(const PortAccess&) const = default;
};

// Passes every access on to `inner` and keeps a log of them (thread-safe).
class RecordingPortBus : public PortBus {
 public:
  explicit RecordingPortBus(PortBus& inner) : inner_(inner) {}
  std::uint8_t inPort(std::uint16_t port) override;
  void outPort(std::uint16_t port, std::uint8_t value) override;

  std::vector<PortAccess> log() const;
  void clear();

 private:
  PortBus& inner_;
  mutable std::mutex mutex_;
  std::vector<PortAccess> log_;
};

}  // namespace tolvane
