// SPDX-License-Identifier: GPL-2.0-or-later
// The sound card of the simulated PC: its DSP (reset with the ready byte, speaker on/off,
// time constant, 8-bit single-cycle DMA output at normal and high speed), its mixer
// (reset, master volume, output control with the stereo bit) and the playback, which pulls
// one byte through a DMA request line every (256 - time constant) microseconds of program
// time and puts what it plays on a sample schedule that the output renders. Its time is
// the program's: advanceTo() brings the DMA up to a moment, and the terminal count and the
// end-of-block interrupt come when the block's last byte is due, whenever the output
// mixes. The read of its status port acknowledges the interrupt. Not thread-safe: the
// simulated PC locks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "sound/sample_schedule.h"

namespace tolvane {

// What the card sees of the DMA controller: one byte per request, or none while its
// channel does not serve it.
class DmaRequestLine {
 public:
  virtual ~DmaRequestLine() = default;
  virtual std::optional<std::uint8_t> requestByte() = 0;
};

class SoundCard {
 public:
  using Units = SampleSchedule::Units;
  static constexpr std::uint8_t noValue = 0xFF;
  static constexpr std::int64_t resetAnswerUnits = 3 * Units::perTick;  // from the release of the reset
  static constexpr std::uint8_t defaultMasterVolume = 0x99;

  explicit SoundCard(DmaRequestLine& dma);

  // Register offsets 0..15 from the card's base port, at program time `now`; the card must
  // have been brought up to `now` first.
  std::uint8_t read(int offset, std::int64_t now);
  void write(int offset, std::uint8_t value, std::int64_t now);

  // Pulls every byte due up to `units` (a block's bytes come one by one as its rate gives).
  void advanceTo(std::int64_t units);
  // A transfer's first request waits for the bus access after the command that starts it:
  // the program's first status read must still find the block unfinished.
  bool requestsHeld() const { return requestsHeld_; }
  void releaseRequests(std::int64_t now);
  // When the next change the program can see is due (a block's terminal count, the answer
  // to a reset); nullopt when none comes by time alone.
  std::optional<std::int64_t> nextChangeAt() const;

  // Adds frames [firstFrame, firstFrame + frames) of the card's output into `mix`. The card
  // is brought up to the stretch's end, and on towards the filter's reach past it as far as
  // `now` (program time) allows, so the stretch's last frames have the samples after them.
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames, std::int64_t now);
  bool silentFrom(std::int64_t frame) const;

  bool interruptPending() const { return interruptPending_; }
  bool speakerOn() const { return speakerOn_; }
  std::uint8_t timeConstant() const { return timeConstant_; }
  std::uint8_t mixerRegister(std::uint8_t index) const { return mixer_[index]; }
  bool transferActive() const { return transferRemaining_ > 0; }

 private:
  void resetDsp(std::int64_t now);
  void resetMixer();
  void command(std::uint8_t value, std::int64_t now);
  void execute(std::int64_t now);
  void startTransfer(std::uint32_t length, std::int64_t now);
  bool stereo() const;
  std::int64_t byteUnits() const;
  void pull(std::uint8_t byte, std::int64_t at);
  void answerReset(std::int64_t now);
  std::int64_t onSampleGrid(std::int64_t at) const;

  DmaRequestLine& dma_;

  // DSP
  bool resetHeld_ = false;
  std::optional<std::int64_t> answerAt_;
  std::deque<std::uint8_t> readBuffer_;
  std::uint8_t lastRead_ = noValue;
  std::uint8_t pendingCommand_ = 0;
  int argumentsNeeded_ = 0;
  std::array<std::uint8_t, 2> arguments_{};
  int argumentsRead_ = 0;
  std::uint8_t timeConstant_ = 0;
  std::uint16_t highSpeedLength_ = 0;  // length - 1, as sent
  bool speakerOn_ = false;
  bool interruptPending_ = false;

  // Mixer
  std::uint8_t mixerIndex_ = 0;
  std::array<std::uint8_t, 256> mixer_{};

  // Playback: bytes left in the block and when the next one is due.
  std::uint32_t transferRemaining_ = 0;
  std::int64_t nextPull_ = 0;
  bool requestsHeld_ = false;
  bool channelWaiting_ = false;  // the DMA channel gave nothing at the last request
  std::int64_t at_ = 0;
  std::optional<int> pendingLeft_;  // stereo: the left half of a frame still open
  // The last frame played: when, and how long a frame lasted then.
  std::int64_t lastFrameAt_ = 0;
  std::int64_t lastFrameUnits_ = 0;
  SampleSchedule output_;
};

}  // namespace tolvane
