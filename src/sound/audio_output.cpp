#include "sound/audio_output.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

// (More than a latency only for a device that has fallen behind.)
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

void deviceCallback(void* output, Uint8* stream, int bytes) {
  static_cast<AudioOutput*>(output)->fillFromDevice(stream, bytes);
}

}  // namespace

AudioOutput::AudioOutput(Mixer& mixer, const Clock& clock, int bufferFrames)
    : mixer_(mixer), clock_(clock), bufferFrames_(bufferFrames) {}

AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::start() {
  if (started_) return;
  started_ = true;
  stopping_ = false;
  soundPending_ = false;

  SDL_LogSetOutputFunction(quietSdlLog, nullptr);
  alsa_ = quietenAlsa();
  // The terminal layer owns the signals; SDL must not install handlers of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Tolvane");
  sdlAudio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  SDL_AudioSpec have{};
  if (sdlAudio_) {
    SDL_AudioSpec want{};
    want.freq = outputSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = outputChannels;
    want.samples = static_cast<Uint16>(bufferFrames_);
    want.callback = deviceCallback;
    want.userdata = this;
    // No changes allowed but the buffer size: SDL converts to whatever the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  deviceFrames_ = device_ != 0 ? have.samples : 0;
  // SDL's disk driver writes a file and only roughly keeps time; skipping ahead when it
  // falls behind would cut holes into the file for nothing.
  const char* driver = device_ != 0 ? SDL_GetCurrentAudioDriver() : nullptr;
  const bool writesFile = driver != nullptr && std::string_view(driver) == "disk";
  renderer_ = std::make_unique<TimelineRenderer>(
      mixer_, clock_, outputLatencyFrames(device_ != 0 ? deviceFrames_ : pacingChunkFrames),
      writesFile ? TimelineRenderer::neverResync : TimelineRenderer::resyncFrames);
  if (device_ != 0) {
    SDL_PauseAudioDevice(device_, 0);
  } else {
    mixer_.setListener(this);
    pacer_ = std::thread([this] { pace(); });
  }
}

// What was played up to now is still on its way to the device, a latency behind: the
// program's last sound (the end of the closing wave) must not be cut off at exit.
void AudioOutput::drain() {
  const std::int64_t until = frameAtNanoseconds(clock_.programNanoseconds());
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  while (!renderer_->silentAhead() && renderer_->position() < until && std::chrono::steady_clock::now() < deadline)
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
  if (pacer_.joinable()) pacer_.join();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  deviceFrames_ = 0;
  if (sdlAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlAudio_ = false;
  releaseAlsa(alsa_);
  alsa_ = nullptr;
  started_ = false;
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

void AudioOutput::pace() {
  // Signals belong to the program's own threads.
  sigset_t blocked;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  const auto frames = static_cast<std::size_t>(pacingChunkFrames);
  std::vector<std::int16_t> chunk(frames * outputChannels);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    soundPending_ = false;
    lock.unlock();
    const bool silent = renderer_->silentAhead();
    const std::int64_t wait = silent ? 0 : renderer_->nanosecondsUntilReady(frames);
    if (!silent && wait == 0) renderer_->pull(chunk.data(), frames);
    lock.lock();
    if (silent)
      wake_.wait(lock, [this] { return stopping_ || soundPending_; });
    else if (wait > 0)
      wake_.wait_for(lock, std::chrono::nanoseconds(wait), [this] { return stopping_; });
  }
}

}  // namespace tolvane
