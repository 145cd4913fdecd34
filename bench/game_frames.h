// SPDX-License-Identifier: GPL-2.0-or-later
// Frames of the game's shape for the presenting benchmarks: a cleared screen, the time
// through "#####.#" and five figures, some moved a step each frame (the fourth chaser now
// and then dashing ten), seeded so every run and every presenter sees the same sequence.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "console/screen.h"

namespace tolvane::bench {

inline constexpr int fieldRows = 20;
inline constexpr int timeRow = 22, timeCol = 5;
inline constexpr int figures = 5;
inline constexpr std::uint8_t playerCode = 15;
inline constexpr int dashingFigure = 3;
inline constexpr int dashStepCells = 10;
inline constexpr double frameSeconds = 0.1;

struct Frame {
  int row[figures];
  int col[figures];
  char time[16];
};

inline std::vector<Frame> makeFrames(long count) {
  std::mt19937 random(1);
  Frame f{};
  for (int i = 0; i < figures; ++i) {
    f.row[i] = 1 + static_cast<int>(random() % fieldRows);
    f.col[i] = 1 + static_cast<int>(random() % screenCols);
  }
  std::vector<Frame> frames;
  double elapsed = 0;
  for (long n = 0; n < count; ++n) {
    elapsed += frameSeconds;
    std::snprintf(f.time, sizeof f.time, "%7.1f", elapsed);
    const int moving = static_cast<int>(random() % (figures + 1));
    for (int i = 0; i < moving; ++i) {
      const int step = (i == dashingFigure && random() % 8 == 0) ? dashStepCells : 1;
      switch (random() % 4) {
        case 0: f.row[i] = std::max(1, f.row[i] - 1); break;
        case 1: f.row[i] = std::min(fieldRows, f.row[i] + 1); break;
        case 2: f.col[i] = std::max(1, f.col[i] - step); break;
        default: f.col[i] = std::min(screenCols, f.col[i] + step); break;
      }
    }
    frames.push_back(f);
  }
  return frames;
}

inline Screen screenOf(const Frame& f) {
  Screen s{};
  for (int i = 0; f.time[i]; ++i) s.at(timeRow, timeCol + i).code = static_cast<std::uint8_t>(f.time[i]);
  for (int i = 0; i < figures; ++i)
    s.at(f.row[i], f.col[i]).code = i == 0 ? playerCode : static_cast<std::uint8_t>('0' + i);
  return s;
}

inline int changedCells(const Screen& a, const Screen& b) {
  int changed = 0;
  for (std::size_t c = 0; c < a.cells.size(); ++c) changed += a.cells[c] != b.cells[c];
  return changed;
}

}  // namespace tolvane::bench
