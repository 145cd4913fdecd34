// SPDX-License-Identifier: GPL-2.0-or-later
// What a sound card's converter plays, kept as a schedule on the program's time line: stereo
// levels, each taken at the moment the card took its sample and spaced as the card's rate
// gives, rebuilt at the output rate by a windowed-sinc filter (band-limited to the card's
// half rate, so neither its steps nor its images reach the output). After a run's last
// sample the converter holds that level for `holdUnits` (a block that follows meanwhile
// goes on from it seamlessly), unless the card falls silent first; then it falls back to 0
// within `releaseUnits`, so no level stays after a block or a playing, and no click where
// one ends. Rendering a frame needs the samples up to the filter's reach after it
// (`reachUnits` for the slowest rate): the card is brought that far first where it can be.
// Not thread-safe: the card's owner locks.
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
  static constexpr std::int64_t holdUnits = 2000 * Units::perTick;    // 2 ms
  // The slowest card rate's sample (256 us) times the filter's half length, and a frame.
  static constexpr std::int64_t reachUnits = (8 * 256 + 21) * Units::perTick;
  // The output level of a full-scale sample: below 1, so that the filter's ringing on a
  // full-scale wave (28 % over on a 1 kHz square wave at 8000 Hz) and the speaker's square
  // over it (its level and ringing: 18 % of full scale) stay inside 16 bits.
  static constexpr float gain = 0.62f;

  // The frame (left, right: 16-bit levels) sounds from `at` for `length` units.
  void play(std::int64_t at, std::int64_t length, std::int32_t left, std::int32_t right);
  // Whatever sounds stops at `at` (and falls back to 0 from there, without a hold).
  void silence(std::int64_t at);
  // Forgets what no frame from `units` on still hears.
  void forgetBefore(std::int64_t units);

  // Adds frames [firstFrame, firstFrame + frames) of the output into `mix`.
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const;
  bool silentFrom(std::int64_t units) const;

 private:
  // Evenly spaced frames: frame j from first + j * step, sounding until `end`, the last one
  // held until `holdEnd`.
  struct Run {
    std::int64_t first = 0;
    std::int64_t step = 0;
    std::int64_t end = 0;
    std::int64_t holdEnd = 0;
    std::vector<std::int32_t> levels;  // left, right
    std::int64_t frames() const { return static_cast<std::int64_t>(levels.size() / 2); }
  };
  // The end of what `run` leaves sounding, its release included, given the run after it.
  std::int64_t fadeEnd(std::size_t run) const;
  // Where the last sound of `run` stops reaching the output.
  std::int64_t reachEnd(std::size_t run) const;
  // Sample j of `run` as the converter sounds it (0 before it begins and after its release).
  void sampleAt(std::size_t run, std::int64_t j, float& left, float& right) const;

  std::deque<Run> runs_;
};

}  // namespace tolvane
