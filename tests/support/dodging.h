// SPDX-License-Identifier: GPL-2.0-or-later
// The player the game's tests and benchmarks play: it runs a loop round the upper field,
// off chaser 3's row, and leaves the loop only when chaser 1, 2 or 4 comes within three
// cells, then steps where the nearest of them is farthest (nearer the middle on a tie). So a
// game lasts well past the chasers' rest. Works on plain places, so both the game's state
// and a terminal's screen can ask it.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace tolvane::testing {

struct FieldPlace {
  int row = 0, col = 0;
};

// One arrow's step; {0, 0}: stand still.
struct DodgeStep {
  int rows = 0, cols = 0;
  bool operator==(const DodgeStep&) const = default;
};

inline constexpr DodgeStep stepUp{-1, 0}, stepDown{1, 0}, stepLeft{0, -1}, stepRight{0, 1};

inline DodgeStep dodgeStep(FieldPlace player, std::span<const FieldPlace> chasers, int chaser3Row) {
  constexpr int top = 2, bottom = 13, left = 3, right = 78, rows = 20, cols = 80;
  auto distance = [&](FieldPlace p) {
    int nearest = INT_MAX / 2;
    for (const FieldPlace& c : chasers)
      nearest = std::min(nearest, std::max(std::abs(p.row - c.row), std::abs(p.col - c.col)));
    return nearest;
  };
  const int r = player.row, c = player.col;
  DodgeStep along;
  if (r == top && c < right) along = stepRight;
  else if (c == right && r < bottom && r >= top) along = stepDown;
  else if (r == bottom && c > left) along = stepLeft;
  else if (c == left && r > top && r <= bottom) along = stepUp;
  else if (r > top) along = stepUp;
  else if (r < top) along = stepDown;
  else along = c < left ? stepRight : stepLeft;
  auto to = [&](DodgeStep s) { return FieldPlace{std::clamp(r + s.rows, 1, rows), std::clamp(c + s.cols, 1, cols)}; };
  if (distance(to(along)) >= 3) return along;
  DodgeStep best;
  int bestScore = INT_MIN;
  for (DodgeStep s : {DodgeStep{}, stepDown, stepUp, stepRight, stepLeft}) {
    const FieldPlace m = to(s);
    if (m.row == chaser3Row) continue;
    const int score = distance(m) * 1000 - std::abs(m.row - 10) - std::abs(m.col - 40);
    if (score > bestScore) bestScore = score, best = s;
  }
  return best;
}

}  // namespace tolvane::testing
