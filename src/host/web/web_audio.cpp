// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/web/web_audio.h"

#include <algorithm>
#include <cstdlib>

namespace tolvane {

const std::int16_t* WebAudioOutput::pull(std::size_t frames) {
  buffer_.resize(frames * outputChannels);
  renderer_.pull(buffer_.data(), frames);
  for (std::int16_t s : buffer_) peak_ = std::max(peak_, std::abs(static_cast<int>(s)));
  return buffer_.data();
}

}  // namespace tolvane
