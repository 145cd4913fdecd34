// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/sound_card.h"

#include <algorithm>

namespace tolvane {

namespace {

enum Offset : int {
  mixerAddress = 0x04,
  mixerData = 0x05,
  dspReset = 0x06,
  dspReadData = 0x0A,
  dspWrite = 0x0C,
  dspReadStatus = 0x0E,
};

enum Command : std::uint8_t {
  setTimeConstant = 0x40,
  normalOutput = 0x14,
  highSpeedSize = 0x48,
  highSpeedOutput = 0x91,
  speakerOnCommand = 0xD1,
  speakerOffCommand = 0xD3,
};

enum MixerRegister : std::uint8_t {
  mixerReset = 0x00,
  outputControl = 0x0E,
  masterVolume = 0x22,
};

constexpr std::uint8_t readyByte = 0xAA;
constexpr std::uint8_t bit7 = 0x80;
constexpr std::uint8_t notSetBits = 0x7F;  // the other status bits float high
constexpr std::uint8_t stereoBit = 0x02;
constexpr int silenceByte = 128;
constexpr int levelPerStep = 256;   // 8-bit sample step in 16-bit output
constexpr int volumeSteps = 15;     // a mixer nibble
constexpr int timeConstantBase = 256;
constexpr std::int64_t historyUnits = SoundCard::Units::fromNanoseconds(scheduleHistoryNanoseconds);

// Centres the unsigned sample on zero: 0 gives -32768, 128 gives 0 and 255 gives 32512.
int levelOf(std::uint8_t sample) { return (sample - silenceByte) * levelPerStep; }

}  // namespace

SoundCard::SoundCard(DmaRequestLine& dma) : dma_(dma) {
  resetMixer();
  resetDsp(0);
}

void SoundCard::resetDsp(std::int64_t now) {
  readBuffer_.clear();
  argumentsNeeded_ = 0;
  argumentsRead_ = 0;
  transferRemaining_ = 0;
  requestsHeld_ = false;
  speakerOn_ = false;
  interruptPending_ = false;
  answerAt_.reset();
  pendingLeft_.reset();
  lastFrameUnits_ = 0;
  output_.silence(now);
}

void SoundCard::resetMixer() {
  mixer_.fill(0);
  mixer_[masterVolume] = defaultMasterVolume;
}

// No timer delivers the answer: it enters the buffer at the first data or status read at or after
// its time, so both reads call this first.
void SoundCard::answerReset(std::int64_t now) {
  if (answerAt_ && now >= *answerAt_) {
    readBuffer_.push_back(readyByte);
    answerAt_.reset();
  }
}

std::uint8_t SoundCard::read(int offset, std::int64_t now) {
  switch (offset) {
    case mixerAddress: return mixerIndex_;
    case mixerData: return mixer_[mixerIndex_];
    case dspReadData:
      answerReset(now);
      if (!readBuffer_.empty()) {
        lastRead_ = readBuffer_.front();
        readBuffer_.pop_front();
      }
      // With the buffer empty, the last byte read is given again.
      return lastRead_;
    case dspWrite: return notSetBits;  // always ready for the next byte
    case dspReadStatus:
      answerReset(now);
      interruptPending_ = false;  // this read acknowledges the 8-bit interrupt
      // Bit 7 tells whether a byte is waiting: 0xFF with one, 0x7F without.
      return readBuffer_.empty() ? notSetBits : static_cast<std::uint8_t>(bit7 | notSetBits);
    default: return noValue;
  }
}

void SoundCard::write(int offset, std::uint8_t value, std::int64_t now) {
  switch (offset) {
    case mixerAddress: mixerIndex_ = value; break;
    case mixerData:
      if (mixerIndex_ == mixerReset)
        resetMixer();
      else
        mixer_[mixerIndex_] = value;
      break;
    case dspReset: {
      const bool hold = (value & 1) != 0;
      if (hold) resetDsp(now);
      // The answer is timed from the release, so a 0 counts only after a 1. resetHeld_ must still
      // hold the old state here.
      if (resetHeld_ && !hold) answerAt_ = now + resetAnswerUnits;
      resetHeld_ = hold;
      break;
    }
    case dspWrite:
      if (!resetHeld_) command(value, now);
      break;
    default: break;
  }
}

void SoundCard::command(std::uint8_t value, std::int64_t now) {
  // While arguments are due, a byte is taken as one even if its value is also a command.
  if (argumentsNeeded_ > 0) {
    arguments_[argumentsRead_++] = value;
    if (argumentsRead_ == argumentsNeeded_) {
      // Cleared before the command runs, so that the next byte starts a new command.
      argumentsNeeded_ = 0;
      execute(now);
    }
    return;
  }
  pendingCommand_ = value;
  argumentsRead_ = 0;
  switch (value) {
    case setTimeConstant: argumentsNeeded_ = 1; break;
    case normalOutput:
    case highSpeedSize: argumentsNeeded_ = 2; break;
    default: execute(now); break;  // commands without arguments, known or not
  }
}

void SoundCard::execute(std::int64_t now) {
  // Low byte first, and one less than the number of bytes: 0x14, 0xFF, 0x07 plays 2048. The
  // unsigned 1 added below lets 0xFFFF mean 65536 without wrapping.
  const auto length = static_cast<std::uint16_t>(arguments_[0] | arguments_[1] << 8);
  switch (pendingCommand_) {
    case setTimeConstant: timeConstant_ = arguments_[0]; break;
    case normalOutput: startTransfer(length + 1u, now); break;
    // Starts nothing by itself; the length stays for each high-speed output command that follows.
    case highSpeedSize: highSpeedLength_ = length; break;
    case highSpeedOutput: startTransfer(highSpeedLength_ + 1u, now); break;
    case speakerOnCommand: speakerOn_ = true; break;
    // A running transfer goes on fetching bytes and still ends with its interrupt; they are just
    // not heard.
    case speakerOffCommand:
      speakerOn_ = false;
      output_.silence(now);
      break;
    default: break;  // accepted and ignored
  }
}

void SoundCard::startTransfer(std::uint32_t length, std::int64_t now) {
  transferRemaining_ = length;
  nextPull_ = now;
  requestsHeld_ = true;
  channelWaiting_ = false;
}

void SoundCard::releaseRequests(std::int64_t now) {
  requestsHeld_ = false;
  nextPull_ = onSampleGrid(std::max(nextPull_, now));
}

// The converter's clock runs on between blocks: a block that begins while the last one's
// level still holds takes its first sample on the same grid, so a constant level runs
// through the join unbroken however late the program started the block.
std::int64_t SoundCard::onSampleGrid(std::int64_t at) const {
  const std::int64_t frame = byteUnits() * (stereo() ? 2 : 1);
  if (lastFrameUnits_ != frame || at > lastFrameAt_ + frame + SampleSchedule::holdUnits) return at;
  // A frame sounds from its last byte; in stereo a left byte comes a byte before it.
  const std::int64_t lead = stereo() && !pendingLeft_ ? byteUnits() : 0;
  const std::int64_t frames = (at + lead - lastFrameAt_ + frame - 1) / frame;
  return lastFrameAt_ + std::max<std::int64_t>(frames, 1) * frame - lead;
}

bool SoundCard::stereo() const { return (mixer_[outputControl] & stereoBit) != 0; }

// One byte moves every (256 - constant) microseconds, in stereo as in mono: the constant
// already counts both channels.
std::int64_t SoundCard::byteUnits() const {
  // A constant of 211 gives 45 microseconds a byte, about 22,222 bytes a second, or half as many
  // frames in stereo.
  return std::int64_t{timeConstantBase - timeConstant_} * Units::perTick;
}

void SoundCard::advanceTo(std::int64_t units) {
  // Each byte is handled at its own due time rather than at `units`, so the sound does not depend
  // on how often the card is advanced.
  while (transferRemaining_ > 0 && !requestsHeld_ && nextPull_ <= units) {
    const std::optional<std::uint8_t> byte = dma_.requestByte();
    if (!byte) {
      // The channel is masked: the card asks again until it is served.
      channelWaiting_ = true;
      // Moves the due time along while the channel is masked, so that no backlog of bytes rushes
      // in once it is open.
      nextPull_ = units;
      break;
    }
    channelWaiting_ = false;
    if (--transferRemaining_ == 0) interruptPending_ = true;
    pull(*byte, nextPull_);
    nextPull_ += byteUnits();
  }
  // Rendering may have taken the card further than the program's time, so at_ must not go back.
  at_ = std::max(at_, units);
  output_.forgetBefore(at_ - historyUnits);
}

// In stereo the left-right alternation runs on across blocks, so a block of odd length
// hands its last left byte on to the next one. A frame sounds from the moment its last byte
// arrives until the next one is due.
void SoundCard::pull(std::uint8_t byte, std::int64_t at) {
  const int level = levelOf(byte);
  if (stereo() && !pendingLeft_) {
    pendingLeft_ = level;
    return;
  }
  const int left = pendingLeft_.value_or(level);
  pendingLeft_.reset();
  if (!speakerOn_) return;
  const int leftGain = mixer_[masterVolume] >> 4;
  const int rightGain = mixer_[masterVolume] & 0x0F;
  lastFrameAt_ = at;
  lastFrameUnits_ = byteUnits() * (stereo() ? 2 : 1);
  output_.play(at, lastFrameUnits_, left * leftGain / volumeSteps, level * rightGain / volumeSteps);
}

std::optional<std::int64_t> SoundCard::nextChangeAt() const {
  std::optional<std::int64_t> next = answerAt_;
  // A masked channel gives no time to foretell, since the wait ends only when the program unmasks
  // it.
  if (transferRemaining_ > 0 && !channelWaiting_) {
    // The next byte is one of those remaining, hence the minus one: with three left, the last
    // comes two byte times after the next. While requests are held, the change is reported as due
    // at once.
    const std::int64_t lastByte = requestsHeld_ ? at_ : nextPull_ + (transferRemaining_ - 1) * byteUnits();
    next = next ? std::min(*next, lastByte) : lastByte;
  }
  return next;
}

void SoundCard::render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames, std::int64_t now) {
  const std::int64_t end = (firstFrame + static_cast<std::int64_t>(frames)) * Units::perFrame;
  advanceTo(std::max(end, std::min(end + SampleSchedule::reachUnits, now)));
  output_.forgetBefore(firstFrame * Units::perFrame);
  output_.render(mix, firstFrame, frames);
}

bool SoundCard::silentFrom(std::int64_t frame) const {
  // An unfinished transfer counts as sound to come, even with the speaker off or the channel
  // masked.
  return transferRemaining_ == 0 && output_.silentFrom(frame * Units::perFrame);
}

}  // namespace tolvane
