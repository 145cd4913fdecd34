// SPDX-License-Identifier: GPL-2.0-or-later
// The browser's sound output: a driver of the TimelineRenderer. The page's Web Audio node
// asks for `nodeFrames` stereo frames at 48 kHz at a time, one buffer ahead of what it
// plays, so the time line is pulled two buffers and a margin behind program time. The
// speaker and the card run on program time whether or not the node pulls (before the
// player's first key browsers start no sound at all), so no wait depends on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/host.h"
#include "sound/audio.h"

namespace tolvane {

class WebAudioOutput {
 public:
  static constexpr int nodeFrames = 1024;  // 21.3 ms
  static constexpr int latencyFrames = outputLatencyFrames(2 * nodeFrames);

  // The node plays on the audio thread, but its buffers are pulled from the mixer on the
  // page's main thread, so a long task there (a stall of the page) starves it: the time line then goes on where it stopped and plays late, catching up in
  // the next silence, rather than skip what the card played meanwhile.
  static constexpr std::int64_t stallResyncFrames = 2 * outputSampleRate;

  WebAudioOutput(Mixer& mixer, const Clock& clock)
      : clock_(clock), renderer_(mixer, clock, latencyFrames, stallResyncFrames) {}

  // The node's request: `frames` stereo frames, interleaved, valid until the next call.
  const std::int16_t* pull(std::size_t frames);

  // The loudest sample pulled so far (of either channel): lets the page tell sound played.
  int peakPulled() const { return peak_; }

  // The node pulled within the last few of its buffers (the page sounds).
  bool pulling() const;
  // Everything that sounded up to program time `ns` has been pulled, and nothing sounds after.
  bool playedTo(std::int64_t ns) const;

 private:
  const Clock& clock_;
  TimelineRenderer renderer_;
  std::int64_t lastPull_ = -1;  // program time of the last pull
  std::vector<std::int16_t> buffer_;
  int peak_ = 0;
};

}  // namespace tolvane
