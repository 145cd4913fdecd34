// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/audio_output.h"

#include "sound/pulse_stream.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

// (More than a latency only for a device that has fallen behind.)
using SteadyClock = std::chrono::steady_clock;
// How often an open device is looked at for a rest.
constexpr auto restLook = std::chrono::milliseconds(500);
constexpr auto drainLimit = std::chrono::milliseconds(1000);
constexpr auto drainLook = std::chrono::milliseconds(2);
// A callback that comes early waits at most this long for program time to catch up.
constexpr std::int64_t longestCallbackWaitNs =
    nanosecondsAtFrame(outputLatencyMarginFrames);

void quietSdlLog(void*, int, SDL_LogPriority, const char*) {}

// ALSA reports its configuration troubles (no card on a headless machine) on stderr, which
// is the game's screen. It is reached through dlopen so that no build needs its headers; SDL
// loads the same library and so shares the handler.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler);
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void* quietenAlsa() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(library, "snd_lib_error_set_handler"))) set(quietAlsa);
  return library;
}

void releaseAlsa(void* library) {
  if (library == nullptr) return;
  if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(library, "snd_lib_error_set_handler"))) set(nullptr);
  dlclose(library);
}

// Whether any sound can be had at all: a device node, a sound server's socket, or a driver
// or server named outright. Without one, starting SDL's audio only to shut it again costs
// the start a tenth of a second, spent waiting for its device watch to notice the shutdown.
bool soundPossible() {
  if (std::getenv("SDL_AUDIODRIVER") != nullptr || std::getenv("PULSE_SERVER") != nullptr) return true;
  if (access("/dev/snd", F_OK) == 0) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return false;
  for (const char* server : {"/pulse/native", "/pipewire-0"}) {
    if (access((std::string(runtime) + server).c_str(), F_OK) == 0) return true;
  }
  return false;
}

// Signals belong to the program's own threads.
void blockSignals() {
  sigset_t blocked;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

void deviceCallback(void* output, Uint8* stream, int bytes) {
  static_cast<AudioOutput*>(output)->fillFromDevice(stream, bytes);
}

}  // namespace

AudioOutput::AudioOutput(Mixer& mixer, const Clock& clock, int bufferFrames, double restSeconds)
    : mixer_(mixer), clock_(clock), bufferFrames_(bufferFrames),
      restAfter_(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(restSeconds))) {}

AudioOutput::~AudioOutput() { stop(); }

// The id usingDevice() shows for a stream to a PulseAudio server (not an SDL device's).
constexpr std::uint32_t pulseDevice = 0xFFFFFFFF;

// SDL's own output to a sound server wakes some ten times a buffer (it waits on the server
// a fragment at a time): a stream of the program's own asks once a chunk.
bool AudioOutput::openPulse() {
  if (std::getenv("SDL_AUDIODRIVER") != nullptr) return false;
  if (!pulse_) pulse_ = std::make_unique<PulseStream>();
  const bool opened = pulse_->open(pulseChunkFrames, [this](std::int16_t* out, std::size_t frames) {
    fillFromDevice(reinterpret_cast<std::uint8_t*>(out), static_cast<int>(frames * outputChannels * sizeof(std::int16_t)));
  });
  if (!opened) return false;
  deviceFrames_ = pulseChunkFrames;
  writesFile_ = false;
  device_ = pulseDevice;
  return true;
}

bool AudioOutput::openDevice() {
  // Nothing of SDL (or ALSA, or libpulse) is loaded unless a device may be there.
  if (!soundPossible()) return false;
  if (openPulse()) return true;
  if (alsa_ == nullptr) alsa_ = quietenAlsa();
  SDL_LogSetOutputFunction(quietSdlLog, nullptr);
  // The terminal layer owns the signals; SDL must not install handlers of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tolvane");
  sdlAudio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  SDL_AudioSpec have{};
  std::uint32_t device = 0;
  if (sdlAudio_) {
    SDL_AudioSpec want{};
    want.freq = outputSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = outputChannels;
    want.samples = static_cast<Uint16>(bufferFrames_);
    want.callback = deviceCallback;
    want.userdata = this;
    // No changes allowed but the buffer size: SDL converts to whatever the hardware takes.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (device == 0) {
    // Without a device SDL's audio side has nothing to do, but its hotplug watch would go
    // on waking ten times a second.
    if (sdlAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlAudio_ = false;
    return false;
  }
  deviceFrames_ = have.samples;
  const char* driver = SDL_GetCurrentAudioDriver();
  writesFile_ = driver != nullptr && std::string_view(driver) == "disk";
  device_ = device;
  return true;
}

void AudioOutput::closeDevice() {
  if (device_ == pulseDevice) {
    pulse_->close();
    device_ = 0;
    return;
  }
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (sdlAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlAudio_ = false;
}

void AudioOutput::start() {
  if (started_) return;
  started_ = true;
  stopping_ = false;
  soundPending_ = false;

  const bool opened = openDevice();
  // SDL's disk driver writes a file and only roughly keeps time; skipping ahead when it
  // falls behind would cut holes into the file for nothing (and a reopened file starts
  // empty, so it never rests either).
  renderer_ = std::make_unique<TimelineRenderer>(
      mixer_, clock_, outputLatencyFrames(opened ? deviceFrames_ : bufferFrames_),
      writesFile_ ? TimelineRenderer::neverResync : TimelineRenderer::resyncFrames);
  // Without a device nobody hears the time line, so nothing pulls it: the sources keep
  // their own time and forget their history by themselves.
  if (!opened) return;
  mixer_.setListener(this);
  beginPlaying();
  worker_ = std::thread([this] {
    keepDevice();
    SDL_TLSCleanup();  // what SDL kept for this thread, which it did not make
  });
}

// What was played up to now is still on its way to the device, a latency behind: the
// program's last sound (the end of the closing wave) must not be cut off at exit.
void AudioOutput::drain() {
  const std::int64_t until = frameAtNanoseconds(clock_.programNanoseconds());
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  while (device_ != 0 && !renderer_->silentAhead() && renderer_->position() < until &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(drainLook);
}

void AudioOutput::stop() {
  if (!started_) return;
  drain();
  mixer_.setListener(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  closeDevice();
  deviceFrames_ = 0;
  writesFile_ = false;
  releaseAlsa(alsa_);
  alsa_ = nullptr;
  started_ = false;
}

// While a device is open its own thread calls back once a buffer, sound or not; so after
// `restSeconds_` of silence the device is closed (and SDL's audio side with it), and the
// next sound opens it again. That sound comes out late by the opening's time; the output
// makes the delay up in the next silence.
void AudioOutput::keepDevice() {
  blockSignals();
  std::unique_lock lock(mutex_);
  auto lastSound = SteadyClock::now();
  while (!stopping_) {
    if (device_ != 0) {
      wake_.wait_for(lock, restLook, [this] { return stopping_; });
      if (stopping_) break;
      soundPending_ = false;
      lock.unlock();
      const bool silent = renderer_->silentAhead();
      const auto now = SteadyClock::now();
      if (!silent) lastSound = now;
      const bool rest = silent && !writesFile_ && now - lastSound >= restAfter_;
      // A server that went away is let go like a device at rest: the next sound tries again.
      const bool lost = device_ == pulseDevice && !pulse_->healthy();
      if (rest || lost) closeDevice();
      lock.lock();
      continue;
    }
    wake_.wait(lock, [this] { return stopping_ || soundPending_; });
    if (stopping_) break;
    lock.unlock();
    const std::int64_t began = frameAtNanoseconds(clock_.programNanoseconds()) - renderer_->latencyFrames();
    if (!openDevice()) return;  // the device went away: go on without one, in silence
    renderer_->restartAt(began);
    beginPlaying();
    lastSound = SteadyClock::now();
    lock.lock();
  }
}

int AudioOutput::heardBehindFrames() const {
  return latencyFrames() + (device_ == pulseDevice ? PulseStream::spareFrames : deviceFrames_);
}

// A stream to a server plays from its opening; an SDL device from its unpausing.
void AudioOutput::beginPlaying() {
  if (device_ != pulseDevice) SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::fillFromDevice(std::uint8_t* stream, int bytes) {
  const auto frames = static_cast<std::size_t>(bytes) / (sizeof(std::int16_t) * outputChannels);
  const std::int64_t early = std::min(renderer_->nanosecondsUntilReady(frames), longestCallbackWaitNs);
  if (early > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(early));
  renderer_->pull(reinterpret_cast<std::int16_t*>(stream), frames);
}

void AudioOutput::soundBegins() {
  {
    std::lock_guard lock(mutex_);
    soundPending_ = true;
  }
  wake_.notify_all();
}

}  // namespace tolvane
