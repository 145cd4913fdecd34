#include "sound/audio_output.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace tolvane {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto watchInterval = std::chrono::milliseconds(50);
// A device that has not called back for this long is taken over by the pacing thread.
constexpr auto stallLimit = std::chrono::milliseconds(250);
// Behind by more than this (a suspended machine): start pacing afresh instead of racing.
constexpr auto resyncLimit = std::chrono::milliseconds(200);
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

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

void deviceCallback(void* output, Uint8* stream, int bytes) {
  static_cast<AudioOutput*>(output)->fillFromDevice(stream, bytes);
}

}  // namespace

AudioOutput::AudioOutput(Mixer& mixer) : mixer_(mixer) {}

AudioOutput::~AudioOutput() { stop(); }

bool AudioOutput::usingDevice() const { return deviceDriving_.load(); }

void AudioOutput::start() {
  if (started_) return;
  started_ = true;
  stopping_ = false;
  deviceLost_ = false;

  SDL_LogSetOutputFunction(quietSdlLog, nullptr);
  alsa_ = quietenAlsa();
  // The terminal layer owns the signals; SDL must not install handlers of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tolvane");
  sdlAudio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (sdlAudio_) {
    SDL_AudioSpec want{};
    want.freq = outputSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = outputChannels;
    want.samples = deviceBufferFrames;
    want.callback = deviceCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  deviceDriving_ = device_ != 0;
  lastCallbackNs_ = nowNs();
  pacer_ = std::thread([this] { pace(); });
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::stop() {
  if (!started_) return;
  {
    std::lock_guard lock(driveMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (pacer_.joinable()) pacer_.join();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (sdlAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlAudio_ = false;
  releaseAlsa(alsa_);
  alsa_ = nullptr;
  deviceDriving_ = false;
  started_ = false;
}

void AudioOutput::fillFromDevice(std::uint8_t* stream, int bytes) {
  lastCallbackNs_ = nowNs();
  const auto frames = static_cast<std::size_t>(bytes) / (sizeof(std::int16_t) * outputChannels);
  std::lock_guard lock(driveMutex_);
  // Calling back again after a stall: the device drives once more.
  if (!deviceDriving_ && !deviceLost_ && !stopping_) deviceDriving_ = true;
  if (deviceDriving_)
    mixer_.mix(reinterpret_cast<std::int16_t*>(stream), frames);
  else
    std::memset(stream, 0, static_cast<std::size_t>(bytes));
}

void AudioOutput::pace() {
  // Signals belong to the program's own threads.
  sigset_t blocked;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  std::vector<std::int16_t> chunk(static_cast<std::size_t>(pacingChunkFrames) * outputChannels);
  std::unique_lock lock(driveMutex_);
  auto origin = SteadyClock::now();
  std::int64_t paced = 0;
  while (!stopping_) {
    if (deviceDriving_) {
      wake_.wait_for(lock, watchInterval);
      if (stopping_) break;
      lock.unlock();
      const bool lost = SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
      lock.lock();
      if (lost) deviceLost_ = true;
      const auto silentFor = std::chrono::nanoseconds(nowNs() - lastCallbackNs_.load());
      if (deviceDriving_ && (deviceLost_ || silentFor > stallLimit)) {
        deviceDriving_ = false;
        origin = SteadyClock::now();
        paced = 0;
      }
      continue;
    }
    mixer_.mix(chunk.data(), pacingChunkFrames);
    paced += pacingChunkFrames;
    auto due = origin + std::chrono::nanoseconds(paced * nanosecondsPerSecond / outputSampleRate);
    const auto now = SteadyClock::now();
    if (now - due > resyncLimit) {
      origin = due = now;
      paced = 0;
    }
    wake_.wait_until(lock, due, [this] { return stopping_ || deviceDriving_.load(); });
  }
}

}  // namespace tolvane
