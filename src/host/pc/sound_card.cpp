#include "host/pc/sound_card.h"

#include "sound/audio.h"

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
constexpr std::uint64_t rateClockHz = 1000000;
constexpr int timeConstantBase = 256;

int levelOf(std::uint8_t sample) { return (sample - silenceByte) * levelPerStep; }

}  // namespace

SoundCard::SoundCard(DmaRequestLine& dma) : dma_(dma) {
  resetMixer();
  resetDsp();
}

void SoundCard::resetDsp() {
  readBuffer_.clear();
  argumentsNeeded_ = 0;
  argumentsRead_ = 0;
  transferRemaining_ = 0;
  speakerOn_ = false;
  interruptPending_ = false;
  answerAtMicroseconds_.reset();
  pendingLeft_.reset();
  previous_ = current_ = {0, 0};
}

void SoundCard::resetMixer() {
  mixer_.fill(0);
  mixer_[masterVolume] = defaultMasterVolume;
}

void SoundCard::answerReset(double nowMicroseconds) {
  if (answerAtMicroseconds_ && nowMicroseconds >= *answerAtMicroseconds_) {
    readBuffer_.push_back(readyByte);
    answerAtMicroseconds_.reset();
  }
}

std::uint8_t SoundCard::read(int offset, double nowMicroseconds) {
  switch (offset) {
    case mixerAddress: return mixerIndex_;
    case mixerData: return mixer_[mixerIndex_];
    case dspReadData:
      answerReset(nowMicroseconds);
      if (!readBuffer_.empty()) {
        lastRead_ = readBuffer_.front();
        readBuffer_.pop_front();
      }
      return lastRead_;
    case dspWrite: return notSetBits;  // always ready for the next byte
    case dspReadStatus:
      answerReset(nowMicroseconds);
      interruptPending_ = false;  // this read acknowledges the 8-bit interrupt
      return readBuffer_.empty() ? notSetBits : static_cast<std::uint8_t>(bit7 | notSetBits);
    default: return noValue;
  }
}

void SoundCard::write(int offset, std::uint8_t value, double nowMicroseconds) {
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
      if (hold) resetDsp();
      if (resetHeld_ && !hold) answerAtMicroseconds_ = nowMicroseconds + resetAnswerMicroseconds;
      resetHeld_ = hold;
      break;
    }
    case dspWrite:
      if (!resetHeld_) command(value);
      break;
    default: break;
  }
}

void SoundCard::command(std::uint8_t value) {
  if (argumentsNeeded_ > 0) {
    arguments_[argumentsRead_++] = value;
    if (argumentsRead_ == argumentsNeeded_) {
      argumentsNeeded_ = 0;
      execute();
    }
    return;
  }
  pendingCommand_ = value;
  argumentsRead_ = 0;
  switch (value) {
    case setTimeConstant: argumentsNeeded_ = 1; break;
    case normalOutput:
    case highSpeedSize: argumentsNeeded_ = 2; break;
    default: execute(); break;  // commands without arguments, known or not
  }
}

void SoundCard::execute() {
  const auto length = static_cast<std::uint16_t>(arguments_[0] | arguments_[1] << 8);
  switch (pendingCommand_) {
    case setTimeConstant: timeConstant_ = arguments_[0]; break;
    case normalOutput: startTransfer(length + 1u); break;
    case highSpeedSize: highSpeedLength_ = length; break;
    case highSpeedOutput: startTransfer(highSpeedLength_ + 1u); break;
    case speakerOnCommand: speakerOn_ = true; break;
    case speakerOffCommand: speakerOn_ = false; break;
    default: break;  // accepted and ignored
  }
}

void SoundCard::startTransfer(std::uint32_t length) {
  transferRemaining_ = length;
  phase_ = 0;
}

bool SoundCard::stereo() const { return (mixer_[outputControl] & stereoBit) != 0; }

// Pulls the next source frame; false when the block has no byte to give (yet). In stereo
// the left-right alternation runs on across blocks, so a block of odd length hands its last
// left byte on to the next one.
bool SoundCard::nextFrame() {
  for (;;) {
    if (transferRemaining_ == 0) return false;
    const std::optional<std::uint8_t> byte = dma_.requestByte();
    if (!byte) return false;  // the channel is masked: the card waits for it
    if (--transferRemaining_ == 0) interruptPending_ = true;
    const int level = levelOf(*byte);
    if (stereo() && !pendingLeft_) {
      pendingLeft_ = level;
      continue;
    }
    previous_ = current_;
    current_ = {pendingLeft_.value_or(level), level};
    pendingLeft_.reset();
    return true;
  }
}

void SoundCard::render(std::int32_t* mix, std::size_t frames) {
  // One source frame lasts (256 - constant) * channels / 1000000 s; one output frame
  // 1 / 48000 s. Counting both in units of 1 / (1000000 * 48000) s keeps the rate exact.
  const std::uint64_t sourceStep = static_cast<std::uint64_t>(timeConstantBase - timeConstant_) *
                                   (stereo() ? 2 : 1) * outputSampleRate;
  const int leftGain = mixer_[masterVolume] >> 4;
  const int rightGain = mixer_[masterVolume] & 0x0F;
  for (std::size_t i = 0; i < frames; ++i) {
    if (transferRemaining_ > 0) {
      phase_ += rateClockHz;
      while (phase_ >= sourceStep && transferRemaining_ > 0) {
        phase_ -= sourceStep;
        if (!nextFrame()) {
          phase_ = 0;
          break;
        }
      }
    }
    if (!speakerOn_) continue;
    // Linear interpolation between the last two frames; the level holds between blocks.
    const auto t = static_cast<std::int64_t>(transferRemaining_ > 0 ? phase_ : 0);
    const auto step = static_cast<std::int64_t>(sourceStep);
    for (int c = 0; c < 2; ++c) {
      const std::int64_t level =
          transferRemaining_ > 0 ? previous_[c] + (current_[c] - previous_[c]) * t / step
                                 : current_[c];
      mix[2 * i + c] += static_cast<std::int32_t>(level * (c == 0 ? leftGain : rightGain) /
                                                  volumeSteps);
    }
  }
}

}  // namespace tolvane
