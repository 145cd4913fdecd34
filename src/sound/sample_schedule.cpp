// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sample_schedule.h"

#include <algorithm>

namespace tolvane {

void SampleSchedule::play(std::int64_t at, std::int64_t length, std::int32_t left, std::int32_t right) {
  if (!runs_.empty()) {
    Run& last = runs_.back();
    const bool continues = last.step == length && last.end == at &&
                           last.first + static_cast<std::int64_t>(last.frames()) * last.step == at;
    if (continues) {
      last.levels.push_back(left);
      last.levels.push_back(right);
      last.end = at + length;
      return;
    }
    last.end = std::min(last.end, at);
  }
  runs_.push_back({at, length, at + length, {left, right}});
}

void SampleSchedule::silence(std::int64_t at) {
  if (!runs_.empty()) runs_.back().end = std::min(runs_.back().end, at);
}

std::int64_t SampleSchedule::fadeEnd(std::size_t run) const {
  const std::int64_t end = runs_[run].end + releaseUnits;
  return run + 1 < runs_.size() ? std::min(end, runs_[run + 1].first) : end;
}

void SampleSchedule::forgetBefore(std::int64_t units) {
  while (!runs_.empty() && fadeEnd(0) <= units) runs_.pop_front();
}

bool SampleSchedule::silentFrom(std::int64_t units) const {
  return runs_.empty() || fadeEnd(runs_.size() - 1) <= units;
}

void SampleSchedule::render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const {
  const std::int64_t width = Units::perFrame;
  const std::int64_t begin = firstFrame * width;
  const std::int64_t finish = begin + static_cast<std::int64_t>(frames) * width;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    const std::int64_t fade = fadeEnd(r);
    if (fade <= begin || run.first >= finish) continue;
    // Each source frame adds its level times its time inside an output frame.
    const std::int64_t lastFrame = static_cast<std::int64_t>(run.frames()) - 1;
    std::int64_t j = std::max<std::int64_t>(0, (begin - run.first) / run.step);
    for (; j <= lastFrame; ++j) {
      const std::int64_t from = std::max(run.first + j * run.step, begin);
      const std::int64_t to = std::min({run.first + (j + 1) * run.step, run.end, finish});
      if (from >= finish || from >= run.end) break;
      if (to <= from) continue;
      // The converter's level moves in a straight line to the next sample (the card's
      // output filter, roughly): the mean over [a, b) is the level at its middle.
      const std::size_t next = j < lastFrame ? static_cast<std::size_t>(j + 1) : static_cast<std::size_t>(j);
      const std::int64_t start = run.first + j * run.step;
      for (std::int64_t f = (from - begin) / width; f * width + begin < to; ++f) {
        const std::int64_t a = std::max(from, begin + f * width);
        const std::int64_t b = std::min(to, begin + (f + 1) * width);
        const std::int64_t middle = (a + b) / 2 - start;
        for (int c = 0; c < 2; ++c) {
          const std::int64_t here = run.levels[2 * j + c];
          const std::int64_t level = here + (run.levels[2 * next + c] - here) * middle / run.step;
          mix[2 * f + c] += static_cast<std::int32_t>(level * (b - a) / width);
        }
      }
    }
    // The release: the level the run ended on falls linearly to 0.
    if (fade > run.end && lastFrame >= 0) {
      const std::int64_t j = std::min(lastFrame, (run.end - 1 - run.first) / run.step);
      const std::int64_t from = std::max(run.end, begin);
      const std::int64_t to = std::min(fade, finish);
      for (std::int64_t f = (from - begin) / width; from < to && f * width + begin < to; ++f) {
        const std::int64_t a = std::max(from, begin + f * width);
        const std::int64_t b = std::min(to, begin + (f + 1) * width);
        const std::int64_t middle = (a + b) / 2 - run.end;
        for (int c = 0; c < 2; ++c) {
          const std::int64_t level = run.levels[2 * j + c] * (releaseUnits - middle) / releaseUnits;
          mix[2 * f + c] += static_cast<std::int32_t>(level * (b - a) / width);
        }
      }
    }
  }
}

}  // namespace tolvane
