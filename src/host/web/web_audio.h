// The browser's sound output: the page's Web Audio node pulls stereo frames at 48 kHz from
// pull(), as SDL's callback does in the terminal build, so the speaker and the card advance
// as their sound is played. Until that node runs (browsers start sound only at the player's
// first key) or while it stops calling (a tab the browser holds back), pace() mixes the
// frames the clock says are due into silence, so every wait on the sound still ends. One
// side mixes at a time and each frame is mixed once: nothing is doubled.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/audio.h"

namespace tolvane {

class WebAudioOutput {
 public:
  // A node that has not pulled for this long has stopped: the clock paces the mixer.
  static constexpr double stallSeconds = 0.25;
  // Pacing behind by more than this (a page the browser froze): start afresh, no racing.
  static constexpr double resyncSeconds = 0.2;
  static constexpr std::size_t pacingChunkFrames = 512;

  explicit WebAudioOutput(Mixer& mixer);

  // The node's request: `frames` stereo frames, interleaved, valid until the next call.
  const std::int16_t* pull(std::size_t frames, double nowSeconds);
  // From every pass of the program's waits.
  void pace(double nowSeconds);

  std::uint64_t framesPulled() const { return pulled_; }
  // The loudest sample pulled so far (of either channel): lets the page tell sound played.
  int peakPulled() const { return peak_; }

 private:
  Mixer& mixer_;
  std::vector<std::int16_t> buffer_;
  std::vector<std::int16_t> scratch_;
  double lastPull_ = -1;  // never
  bool pacing_ = false;
  double paceOrigin_ = 0;
  std::uint64_t paced_ = 0;
  std::uint64_t pulled_ = 0;
  int peak_ = 0;
};

}  // namespace tolvane
