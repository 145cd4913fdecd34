// SPDX-License-Identifier: GPL-2.0-or-later
// What a sound card's converter plays, kept as a schedule on the program's time line: stereo
// levels, each from the moment the card took its sample for as long as the card's rate
// gives it, rendered at the output rate (the level moving straight to the next sample's). A level ends when the next one begins, or when its
// time is over; then the output falls back to 0 within `releaseUnits`, so no level is held
// after a block or a playing (and no click is left where one ends). Not thread-safe: the
// card's owner locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sound/timeline.h"

namespace tolvane {

class SampleSchedule {
 public:
  // Units of 1 / (1000000 * 48000) s: a microsecond and an output frame are whole numbers.
  using Units = DeviceUnits<1000000>;
  static constexpr std::int64_t releaseUnits = 500 * Units::perTick;  // 0.5 ms

  // The frame (left, right: 16-bit levels) sounds from `at` for `length` units.
  void play(std::int64_t at, std::int64_t length, std::int32_t left, std::int32_t right);
  // Whatever sounds stops at `at` (and falls back to 0 from there).
  void silence(std::int64_t at);
  // Forgets what ended before `units`.
  void forgetBefore(std::int64_t units);

  // Adds frames [firstFrame, firstFrame + frames) of the output into `mix`.
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const;
  bool silentFrom(std::int64_t units) const;

 private:
  // Evenly spaced frames: frame j from first + j * step, the run ending at `end`.
  struct Run {
    std::int64_t first = 0;
    std::int64_t step = 0;
    std::int64_t end = 0;
    std::vector<std::int32_t> levels;  // left, right
    std::size_t frames() const { return levels.size() / 2; }
  };
  // The end of what `run` leaves sounding, its release included, given the run after it.
  std::int64_t fadeEnd(std::size_t run) const;

  std::deque<Run> runs_;
};

}  // namespace tolvane
