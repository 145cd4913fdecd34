// The real host's sound output. start() opens an SDL2 audio device (48000 Hz, stereo, signed
// 16-bit, 512-frame buffers) whose callback runs Mixer::mix. Without a device (no driver, or
// it will not open), or once the device is lost or stops calling back, a pacing thread of its
// own runs the same mixing against a steady clock into silence, so every source keeps its
// timing and every wait on it ends. The audio libraries never print anything.
//
// Assembling the host:   Mixer mixer;  mixer.addSource(&rt.speaker);
//                        AudioOutput output(mixer);  output.start();  ...  output.stop();
// The mixer and its sources must outlive stop(). Nothing here throws.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sound/audio.h"

namespace tolvane {

class AudioOutput {
 public:
  static constexpr int deviceBufferFrames = 512;  // 10.7 ms
  static constexpr int pacingChunkFrames = deviceBufferFrames;  // paced like a device

  explicit AudioOutput(Mixer& mixer);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void start();
  void stop();
  // True while the device's callback is what drives the mixer.
  bool usingDevice() const;
  // The SDL device id, 0 when none was opened.
  std::uint32_t device() const { return device_; }

  // For the device callback only.
  void fillFromDevice(std::uint8_t* stream, int bytes);

 private:
  void pace();

  Mixer& mixer_;
  bool started_ = false;
  bool sdlAudio_ = false;
  std::uint32_t device_ = 0;
  void* alsa_ = nullptr;

  std::thread pacer_;
  std::mutex driveMutex_;  // held while mixing, so only one side mixes at a time
  std::condition_variable wake_;
  bool stopping_ = false;
  bool deviceLost_ = false;
  std::atomic<bool> deviceDriving_{false};
  std::atomic<std::int64_t> lastCallbackNs_{0};
};

}  // namespace tolvane
