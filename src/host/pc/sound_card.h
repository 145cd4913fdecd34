// The sound card of the simulated PC: its DSP (reset with the ready byte, speaker on/off,
// time constant, 8-bit single-cycle DMA output at normal and high speed), its mixer
// (reset, master volume, output control with the stereo bit) and the playback that pulls
// bytes through a DMA request line at the time constant's rate and renders them,
// resampled, at the output rate. It raises its interrupt at the end of every block; the
// read of its status port acknowledges it. Not thread-safe: the simulated PC locks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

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
  static constexpr std::uint8_t noValue = 0xFF;
  static constexpr double resetAnswerMicroseconds = 3.0;  // from the release of the reset
  static constexpr std::uint8_t defaultMasterVolume = 0x99;

  explicit SoundCard(DmaRequestLine& dma);

  // Register offsets 0..15 from the card's base port. `nowMicroseconds` is the card's time.
  std::uint8_t read(int offset, double nowMicroseconds);
  void write(int offset, std::uint8_t value, double nowMicroseconds);

  // Adds `frames` stereo frames at the output rate into `mix`, pulling bytes as it plays.
  void render(std::int32_t* mix, std::size_t frames);

  bool interruptPending() const { return interruptPending_; }
  bool speakerOn() const { return speakerOn_; }
  std::uint8_t timeConstant() const { return timeConstant_; }
  std::uint8_t mixerRegister(std::uint8_t index) const { return mixer_[index]; }
  bool transferActive() const { return transferRemaining_ > 0; }

 private:
  void resetDsp();
  void resetMixer();
  void command(std::uint8_t value);
  void execute();
  void startTransfer(std::uint32_t length);
  bool stereo() const;
  bool nextFrame();
  void answerReset(double nowMicroseconds);

  DmaRequestLine& dma_;

  // DSP
  bool resetHeld_ = false;
  std::optional<double> answerAtMicroseconds_;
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

  // Playback: bytes left in the block, and a phase counted in exact integer steps.
  std::uint32_t transferRemaining_ = 0;
  std::uint64_t phase_ = 0;
  std::array<int, 2> previous_{};  // last two source frames, as signed 16-bit levels
  std::array<int, 2> current_{};
  std::optional<int> pendingLeft_;  // stereo: the left half of a frame still open
};

}  // namespace tolvane
