#include "host/web/web_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvane {

WebAudioOutput::WebAudioOutput(Mixer& mixer)
    : mixer_(mixer), scratch_(pacingChunkFrames * outputChannels) {}

const std::int16_t* WebAudioOutput::pull(std::size_t frames, double nowSeconds) {
  lastPull_ = nowSeconds;
  pacing_ = false;
  buffer_.resize(frames * outputChannels);
  mixer_.mix(buffer_.data(), frames);
  pulled_ += frames;
  for (std::int16_t s : buffer_) peak_ = std::max(peak_, std::abs(static_cast<int>(s)));
  return buffer_.data();
}

void WebAudioOutput::pace(double nowSeconds) {
  if (lastPull_ >= 0 && nowSeconds - lastPull_ < stallSeconds) return;
  if (!pacing_) {
    pacing_ = true;
    paceOrigin_ = nowSeconds;
    paced_ = 0;
  }
  auto due = static_cast<std::uint64_t>(std::llround((nowSeconds - paceOrigin_) * outputSampleRate));
  if (due > paced_ + static_cast<std::uint64_t>(resyncSeconds * outputSampleRate)) {
    paceOrigin_ = nowSeconds;
    paced_ = due = 0;
  }
  while (paced_ < due) {
    const std::size_t frames = std::min<std::uint64_t>(pacingChunkFrames, due - paced_);
    mixer_.mix(scratch_.data(), frames);
    paced_ += frames;
  }
}

}  // namespace tolvane
