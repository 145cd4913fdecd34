// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated PC behind the wave player's ports: two 8237 DMA controllers with their page
// registers, the first 8259's command and mask ports, 1 MiB of conventional memory for the
// block buffers, and one sound card at base 0x220, DMA channel 1, IRQ 5. Ports with no
// device read 0xFF. The card runs on the program's time (the clock's programNanoseconds):
// every port access first brings its DMA up to that moment, and each access takes at least
// one bus cycle. Its output is an AudioSource for the mixer. Thread-safe: ports and memory
// are used on the program's thread while the audio thread (or the virtual clock) renders.
#pragma once
#include <cstdint>
#include <mutex>

#include "console/host.h"
#include "sound/audio.h"
#include "host/pc/conventional_memory.h"
#include "host/pc/dma_controller.h"
#include "host/pc/sound_card.h"
#include "wave/port_bus.h"

namespace tolvane {

class SimulatedPc : public PortBus, public DmaMemory {
 public:
  static constexpr std::uint16_t cardBasePort = 0x220;
  static constexpr int cardDmaChannel = 1;
  static constexpr int cardIrq = 5;
  static constexpr double portAccessMicroseconds = 1.0;  // one ISA bus cycle

  explicit SimulatedPc(const Clock& clock);

  std::uint8_t inPort(std::uint16_t port) override;
  void outPort(std::uint16_t port, std::uint8_t value) override;
  double secondsUntilChange() override;
  std::optional<DmaBlock> allocate(std::size_t size) override;
  void release(const DmaBlock& block) override;

  // The card's output, for Mixer::addSource.
  AudioSource& audio() { return audio_; }

  // For tests and the benchmark.
  int endOfInterruptCount() const;
  bool cardInterruptPending() const;
  bool cardSpeakerOn() const;
  std::uint8_t cardMixerRegister(std::uint8_t index) const;
  std::size_t blocksInUse() const;

 private:
  class CardAudio : public AudioSource {
   public:
    explicit CardAudio(SimulatedPc& pc) : pc_(pc) {}
    void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override;
    bool silentFrom(std::int64_t frame) const override;
    void announce() { announceSound(); }

   private:
    SimulatedPc& pc_;
  };

  class CardDmaLine : public DmaRequestLine {
   public:
    explicit CardDmaLine(SimulatedPc& pc) : pc_(pc) {}
    std::optional<std::uint8_t> requestByte() override;

   private:
    SimulatedPc& pc_;
  };

  // Program time for the next bus access, brought the card up to it.
  std::int64_t beginAccess();
  void write(std::uint16_t port, std::uint8_t value, std::int64_t now);
  std::uint8_t readPic(std::uint16_t port);
  void writePic(std::uint16_t port, std::uint8_t value);

  mutable std::mutex mutex_;
  ConventionalMemory memory_;
  DmaController firstDma_{false};
  DmaController secondDma_{true};
  std::array<std::uint8_t, 16> pageRegisters_{};  // ports 0x80..0x8F
  CardDmaLine dmaLine_{*this};
  SoundCard card_{dmaLine_};
  CardAudio audio_{*this};

  // The 8259: no processor takes interrupts here, so nothing is ever in service; the
  // request register mirrors the card's line.
  std::uint8_t picMask_ = 0;
  bool picReadInService_ = false;
  int endOfInterrupts_ = 0;

  const Clock& clock_;
  std::int64_t busTime_ = 0;  // of the last access, in the card's units
};

}  // namespace tolvane
