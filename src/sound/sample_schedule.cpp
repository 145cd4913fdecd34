// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sample_schedule.h"

#include <algorithm>
#include <cmath>

#include "sound/band_limit.h"

namespace tolvane {

// Keeps timed stereo samples as runs with an even step and mixes them, band-limited, into output
// frames. play extends the last run or cuts it off and starts another; silence cuts it without a
// successor. After its end a run holds its level, then fades to zero, unless the next run starts
// first. render works these levels out through sampleAt and changes no run, and forgetBefore drops
// old runs from the front. Only the last run is ever extended or cut, so play and silence need
// their times in order.
void SampleSchedule::play(std::int64_t at, std::int64_t length, std::int32_t left, std::int32_t right) {
  if (!runs_.empty()) {
    Run& last = runs_.back();
    // Both time tests matter. With samples at 0 and 100, step 100, silence(150) leaves end at 150
    // while the grid ends at 200: a sample at 150 would be off the grid, and one at 200 would undo
    // the cut, so either starts a new run.
    const bool continues = last.step == length && last.end == at && last.first + last.frames() * last.step == at;
    if (continues) {
      last.levels.push_back(left);
      last.levels.push_back(right);
      last.end = at + length;
      last.holdEnd = last.end + holdUnits;
      return;
    }
    last.end = std::min(last.end, at);
    last.holdEnd = std::min(last.holdEnd, at);
  }
  runs_.push_back({at, length, at + length, at + length + holdUnits, {left, right}});
}

// Ending the hold as well makes the release begin at `at`, so the level ramps down instead of
// dropping at once.
void SampleSchedule::silence(std::int64_t at) {
  if (runs_.empty()) return;
  Run& last = runs_.back();
  last.end = std::min(last.end, at);
  last.holdEnd = std::min(last.holdEnd, at);
}

// The next run's start cuts the fade short, so the two runs' levels do not overlap.
std::int64_t SampleSchedule::fadeEnd(std::size_t run) const {
  const std::int64_t end = runs_[run].holdEnd + releaseUnits;
  return run + 1 < runs_.size() ? std::min(end, runs_[run + 1].first) : end;
}

// The filter spreads a sample over halfTaps steps on each side, so a run still affects frames that
// long after its fade.
std::int64_t SampleSchedule::reachEnd(std::size_t run) const {
  return fadeEnd(run) + cardInterpolation().halfTaps() * runs_[run].step;
}

void SampleSchedule::forgetBefore(std::int64_t units) {
  while (!runs_.empty() && reachEnd(0) <= units) runs_.pop_front();
}

bool SampleSchedule::silentFrom(std::int64_t units) const {
  return runs_.empty() || reachEnd(runs_.size() - 1) <= units;
}

void SampleSchedule::sampleAt(std::size_t r, std::int64_t j, float& left, float& right) const {
  left = right = 0;
  const Run& run = runs_[r];
  const std::int64_t t = run.first + j * run.step;
  if (j < 0 || t >= fadeEnd(r)) return;
  const std::int64_t last = run.frames() - 1;
  if (t < run.end && j <= last) {
    left = static_cast<float>(run.levels[2 * j]);
    right = static_cast<float>(run.levels[2 * j + 1]);
    return;
  }
  // Held, then released: the level of the last sample before the hold ended.
  const std::int64_t held = std::min(last, (run.holdEnd - run.first + run.step - 1) / run.step - 1);
  // A run cut at its own first sample has nothing to hold: with step 100 the index is 99 / 100 - 1
  // = -1.
  if (held < 0) return;
  const float share = t < run.holdEnd ? 1.0f
                                      : 1.0f - static_cast<float>(t - run.holdEnd) / static_cast<float>(releaseUnits);
  left = static_cast<float>(run.levels[2 * held]) * share;
  right = static_cast<float>(run.levels[2 * held + 1]) * share;
}

// Each output frame is the filter's sum over the samples around its middle, run by run: two
// runs that meet on one sample grid (a block that follows the last while its level holds)
// add up to one unbroken sequence.
void SampleSchedule::render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const {
  const SincTable& filter = cardInterpolation();
  const int half = filter.halfTaps();
  const std::int64_t width = Units::perFrame;
  const std::int64_t begin = firstFrame * width;
  const std::int64_t finish = begin + static_cast<std::int64_t>(frames) * width;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    const std::int64_t reach = half * run.step;
    // Frames whose middle is further than the filter's reach from the run get nothing from it.
    const std::int64_t from = std::max(begin, run.first - reach);
    const std::int64_t to = std::min(finish, fadeEnd(r) + reach);
    if (from >= to) continue;
    const std::int64_t last = run.frames() - 1;
    // The last sample that starts before the run's end: with step 100 and an end 250 past the
    // first, 349 / 100 - 1 = 2.
    const std::int64_t plainEnd = std::min(last, (run.end - run.first + run.step - 1) / run.step - 1);
    for (auto f = static_cast<std::size_t>((from - begin) / width); f < frames; ++f) {
      const std::int64_t middle = begin + static_cast<std::int64_t>(f) * width + width / 2;
      if (middle >= to) break;
      const std::int64_t offset = middle - run.first;
      // The tap at or before the middle, and how far past it the middle lies.
      const std::int64_t tap = offset >= 0 ? offset / run.step : -((-offset + run.step - 1) / run.step);
      // tap is rounded down for negative offsets too, which keeps the fraction in 0 to 1: offset
      // -30 with step 100 gives tap -1 and fraction 0.7.
      const double fraction = static_cast<double>(offset - tap * run.step) / static_cast<double>(run.step);
      const float* w = filter.weights(fraction);
      const std::int64_t j0 = tap - half + 1;
      float left = 0, right = 0;
      // When all the taps are plain samples they are read straight from the array; otherwise
      // sampleAt supplies zeros, held levels or the fade.
      if (j0 >= 0 && j0 + 2 * half - 1 <= plainEnd) {
        const std::int32_t* levels = &run.levels[static_cast<std::size_t>(2 * j0)];
        for (int k = 0; k < 2 * half; ++k) {
          left += w[k] * static_cast<float>(levels[2 * k]);
          right += w[k] * static_cast<float>(levels[2 * k + 1]);
        }
      } else {
        for (int k = 0; k < 2 * half; ++k) {
          float l, rr;
          sampleAt(r, j0 + k, l, rr);
          left += w[k] * l;
          right += w[k] * rr;
        }
      }
      mix[2 * f] += static_cast<std::int32_t>(roundHalfAway(left * gain));
      mix[2 * f + 1] += static_cast<std::int32_t>(roundHalfAway(right * gain));
    }
  }
}

}  // namespace tolvane
