// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/simulated_pc.h"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

// Routes port reads and writes to the DMA controllers, page registers, interrupt controller or
// sound card, and keeps them on one time line. An access takes the mutex, moves the bus time on,
// advances the card to it, does the read or write and then releases requests that were held before
// it. As the card advances it asks CardDmaLine for bytes, which come from memory at the address
// the first controller gives. The audio side and the queries take the same mutex, so code already
// under it must use the members directly.
constexpr std::uint16_t firstDmaLast = 0x0F;
constexpr std::uint16_t secondDmaFirst = 0xC0;
constexpr std::uint16_t secondDmaLast = 0xDF;
constexpr std::uint16_t pageFirst = 0x80;
constexpr std::uint16_t pageLast = 0x8F;
constexpr std::uint16_t picCommand = 0x20;
constexpr std::uint16_t picData = 0x21;
constexpr std::uint16_t cardPorts = 16;
constexpr std::uint8_t noDevice = 0xFF;
// The page register of each channel of the first controller.
constexpr std::uint16_t firstDmaPagePort[4] = {0x87, 0x83, 0x81, 0x82};

constexpr std::uint8_t picInitBit = 0x10;       // ICW1
constexpr std::uint8_t picOcw3Bit = 0x08;       // else OCW2
constexpr std::uint8_t picEoiBit = 0x20;
constexpr std::uint8_t picReadRegisterBit = 0x02;
constexpr std::uint8_t picReadIsrBit = 0x01;

bool isCard(std::uint16_t port) {
  return port >= SimulatedPc::cardBasePort && port < SimulatedPc::cardBasePort + cardPorts;
}

}  // namespace

SimulatedPc::SimulatedPc(const Clock& clock) : clock_(clock) {}

// The mutex must be held. Taking the larger time keeps the bus from running back and sets accesses
// apart even while the clock stands still: each one then moves the bus time on by one cycle.
std::int64_t SimulatedPc::beginAccess() {
  const std::int64_t now = SoundCard::Units::fromNanoseconds(clock_.programNanoseconds());
  busTime_ = std::max(now, busTime_ + static_cast<std::int64_t>(portAccessMicroseconds * SoundCard::Units::perTick));
  card_.advanceTo(busTime_);
  return busTime_;
}

std::uint8_t SimulatedPc::inPort(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = beginAccess();
  // Read before the access, so a request that first becomes held through the access itself is not
  // released at its end.
  const bool held = card_.requestsHeld();
  std::uint8_t value = noDevice;
  if (port <= firstDmaLast)
    value = firstDma_.read(port);
  else if (port >= secondDmaFirst && port <= secondDmaLast)
    value = port % 2 == 0 ? secondDma_.read((port - secondDmaFirst) / 2) : noDevice;
  else if (port >= pageFirst && port <= pageLast)
    value = pageRegisters_[port - pageFirst];
  else if (port == picCommand || port == picData)
    value = readPic(port);
  else if (isCard(port))
    value = card_.read(port - cardBasePort, now);
  if (held) card_.releaseRequests(now);
  return value;
}

void SimulatedPc::outPort(std::uint16_t port, std::uint8_t value) {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = beginAccess();
    const bool held = card_.requestsHeld();
    const bool wasIdle = !card_.transferActive();
    write(port, value, now);
    if (held) card_.releaseRequests(now);
    // Only the step from idle to active counts; a write during a running transfer announces
    // nothing.
    started = wasIdle && card_.transferActive();
  }
  // Called once the lock is gone: render and silentFrom take the same mutex, which a thread can't
  // lock twice.
  if (started) audio_.announce();
}

void SimulatedPc::write(std::uint16_t port, std::uint8_t value, std::int64_t now) {
  if (port <= firstDmaLast) {
    firstDma_.write(port, value);
  } else if (port >= secondDmaFirst && port <= secondDmaLast) {
    // The second controller's registers are two ports apart, so 0xC4 is register 2; writes to odd
    // ports are dropped.
    if (port % 2 == 0) secondDma_.write((port - secondDmaFirst) / 2, value);
  } else if (port >= pageFirst && port <= pageLast) {
    pageRegisters_[port - pageFirst] = value;
  } else if (port == picCommand || port == picData) {
    writePic(port, value);
  } else if (isCard(port)) {
    card_.write(port - cardBasePort, value, now);
  }
}

double SimulatedPc::secondsUntilChange() {
  std::lock_guard lock(mutex_);
  // After a run of quick accesses the bus time can be ahead of the clock, and the card must not be
  // sent back. busTime_ stays as it is, since asking is no access.
  const std::int64_t now = std::max(busTime_, SoundCard::Units::fromNanoseconds(clock_.programNanoseconds()));
  card_.advanceTo(now);
  const std::optional<std::int64_t> at = card_.nextChangeAt();
  if (!at) return std::numeric_limits<double>::infinity();
  return SoundCard::Units::toSeconds(std::max<std::int64_t>(0, *at - now));
}

std::uint8_t SimulatedPc::readPic(std::uint16_t port) {
  if (port == picData) return picMask_;
  if (picReadInService_) return 0;
  // IRQ 5 shows as 0x20, whatever the mask register holds.
  return card_.interruptPending() ? static_cast<std::uint8_t>(1u << cardIrq) : 0;
}

void SimulatedPc::writePic(std::uint16_t port, std::uint8_t value) {
  if (port == picData) {
    picMask_ = value;
  } else if (value & picInitBit) {
    picMask_ = 0;
    picReadInService_ = false;
  } else if (value & picOcw3Bit) {
    // 0x0B selects the in-service register and 0x0A the request register; without bit 1 the
    // earlier choice stays.
    if (value & picReadRegisterBit) picReadInService_ = (value & picReadIsrBit) != 0;
  } else if (value & picEoiBit) {
    // Nothing is in service to end, so the command is only counted.
    ++endOfInterrupts_;
  }
}

std::optional<DmaBlock> SimulatedPc::allocate(std::size_t size) {
  std::lock_guard lock(mutex_);
  return memory_.allocate(size);
}

void SimulatedPc::release(const DmaBlock& block) {
  std::lock_guard lock(mutex_);
  memory_.release(block);
}

std::optional<std::uint8_t> SimulatedPc::CardDmaLine::requestByte() {
  // Called as the card advances, under the lock.
  DmaController& dma = pc_.firstDma_;
  // Channel 1 has its page port at 0x83, so the page is read from pageRegisters_[3].
  const std::optional<std::uint32_t> address =
      dma.transfer(cardDmaChannel, pc_.pageRegisters_[firstDmaPagePort[cardDmaChannel] - pageFirst]);
  if (!address) return std::nullopt;
  return pc_.memory_.read(*address);
}

void SimulatedPc::CardAudio::render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) {
  std::lock_guard lock(pc_.mutex_);
  pc_.card_.render(mix, firstFrame, frames, SoundCard::Units::fromNanoseconds(pc_.clock_.programNanoseconds()));
}

bool SimulatedPc::CardAudio::silentFrom(std::int64_t frame) const {
  std::lock_guard lock(pc_.mutex_);
  return pc_.card_.silentFrom(frame);
}

int SimulatedPc::endOfInterruptCount() const {
  std::lock_guard lock(mutex_);
  return endOfInterrupts_;
}

bool SimulatedPc::cardInterruptPending() const {
  std::lock_guard lock(mutex_);
  return card_.interruptPending();
}

bool SimulatedPc::cardSpeakerOn() const {
  std::lock_guard lock(mutex_);
  return card_.speakerOn();
}

std::uint8_t SimulatedPc::cardMixerRegister(std::uint8_t index) const {
  std::lock_guard lock(mutex_);
  return card_.mixerRegister(index);
}

std::size_t SimulatedPc::blocksInUse() const {
  std::lock_guard lock(mutex_);
  return memory_.blocksInUse();
}

}  // namespace tolvane
