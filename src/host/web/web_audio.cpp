// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/web_audio.h"

#include <algorithm>
#include <cstdlib>

namespace tolvane {

const std::int16_t* WebAudioOutput::pull(std::size_t frames) {
  buffer_.resize(frames * outputChannels);
  renderer_.pull(buffer_.data(), frames);
  lastPull_ = clock_.programNanoseconds();
  // A sample of -32768 counts as 32768, so the peak can pass the largest positive sample.
  for (std::int16_t s : buffer_) peak_ = std::max(peak_, std::abs(static_cast<int>(s)));
  return buffer_.data();
}

bool WebAudioOutput::pulling() const {
  // Four node buffers, 4 * 1024 / 48000 s or about 85 ms; dividing last keeps the integer
  // arithmetic from losing the fraction.
  constexpr std::int64_t within = nanosecondsPerSecond * 4 * nodeFrames / outputSampleRate;
  return lastPull_ >= 0 && clock_.programNanoseconds() - lastPull_ < within;
}

bool WebAudioOutput::playedTo(std::int64_t ns) const {
  return renderer_.position() >= frameAtNanoseconds(ns) && renderer_.silentAhead();
}

}  // namespace tolvane
