#include "sound/audio.h"

#include <algorithm>

namespace tolvane {

void Mixer::addSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(source);
}

void Mixer::removeSource(AudioSource* source) {
  std::lock_guard lock(mutex_);
  std::erase(sources_, source);
}

void Mixer::mix(std::int16_t* out, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::size_t samples = frames * outputChannels;
  accumulator_.assign(samples, 0);
  for (AudioSource* source : sources_) source->render(accumulator_.data(), frames);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(accumulator_[i], -32768, 32767));
  framesMixed_ += frames;
}

std::uint64_t Mixer::framesMixed() const {
  std::lock_guard lock(mutex_);
  return framesMixed_;
}

}  // namespace tolvane
