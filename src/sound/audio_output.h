// SPDX-License-Identifier: GPL-2.0-or-later
// The real host's sound output: a driver of the TimelineRenderer. start() opens a stream
// straight to a PulseAudio server when there is one (`pulseChunkFrames` at a time), else an
// SDL2 audio device (48000 Hz, stereo, signed 16-bit, `bufferFrames` a buffer; whatever
// buffer the device grants sets the latency: that buffer plus a margin). SDL_AUDIODRIVER
// set in the environment chooses SDL's driver of that name instead. Its callback pulls the
// time line; when it comes early it waits the little it takes for program time to reach
// the stretch's end, so the output never runs ahead of the program. After `restSeconds` of
// silence the device is closed, so nothing of the audio side wakes while nothing sounds;
// the next sound a source announces opens it again. Without a device (no driver, or it
// will not open) nothing runs at all: the devices run on program time either way, so no
// wait of the program depends on this output, and a time line nobody hears need not be
// rendered. The audio libraries never print anything.
//
// Assembling the host:   Mixer mixer;  mixer.addSource(&rt.speaker);
//                        AudioOutput output(mixer, clock);  output.start();  ...  output.stop();
// The mixer, its sources and the clock must outlive stop(). Nothing here throws.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "console/host.h"
#include "sound/audio.h"

namespace tolvane {

class PulseStream;

class AudioOutput : public SoundListener {
 public:
  static constexpr int deviceBufferFrames = 512;  // 10.7 ms
  // Frames a PulseAudio server is asked for at a time: 53 wake-ups a second, and a frame
  // heard 27.5 ms after its program time (the chunk, the output's margin and look-ahead,
  // and the server's spare).
  static constexpr int pulseChunkFrames = 900;  // 18.75 ms

  static constexpr double deviceRestSeconds = 3.0;

  AudioOutput(Mixer& mixer, const Clock& clock, int bufferFrames = deviceBufferFrames,
              double restSeconds = deviceRestSeconds);
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void start();
  // Lets the output play what sounded up to now (a latency's worth), then closes it.
  void stop();
  // True while a device is open and its callback pulls the time line.
  bool usingDevice() const { return device_ != 0; }
  // The SDL device id, 0 while none is open.
  std::uint32_t device() const { return device_; }
  // How far behind program time the output plays the time line (0 before start()).
  int latencyFrames() const { return renderer_ ? renderer_->latencyFrames() : 0; }
  // The renderer the device pulls (nullptr before start()), for its figures.
  const TimelineRenderer* renderer() const { return renderer_.get(); }
  // How far behind program time a frame is heard: the latency, and what waits in the
  // device's queue after it (a buffer of SDL's, a server's spare).
  int heardBehindFrames() const;
  // Frames the device asks for at a time (0 without a device).
  int deviceFrames() const { return deviceFrames_; }

  // For the device callback only.
  void fillFromDevice(std::uint8_t* stream, int bytes);
  void soundBegins() override;

 private:
  bool openDevice();
  bool openPulse();
  void closeDevice();
  void beginPlaying();
  void keepDevice();
  void drain();

  Mixer& mixer_;
  const Clock& clock_;
  int bufferFrames_;
  std::chrono::steady_clock::duration restAfter_;
  bool started_ = false;
  bool sdlAudio_ = false;
  bool writesFile_ = false;
  std::atomic<std::uint32_t> device_{0};
  int deviceFrames_ = 0;
  void* alsa_ = nullptr;
  std::unique_ptr<PulseStream> pulse_;
  std::unique_ptr<TimelineRenderer> renderer_;

  std::thread worker_;  // keeps the device open while it sounds
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool soundPending_ = false;
};

}  // namespace tolvane
