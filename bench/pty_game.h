// What the benchmarks that play the built program in a pseudo-terminal share: where a glyph
// stands on the emulator's screen, the arrow that keeps the player away from the chasers,
// the program to play, and a percentile.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_harness.h"

namespace tolvane::bench {

inline constexpr int fieldRows = 20, fieldCols = 80, chaser3Row = 15;
inline constexpr char32_t playerGlyph = U'\u263C';

struct Place {
  int row = 0, col = 0;  // 0: not on the field
  bool operator==(const Place&) const = default;
};

inline Place find(const testing::VirtualTerminal& t, char32_t glyph) {
  for (int r = 1; r <= fieldRows; ++r)
    for (int c = 1; c <= fieldCols; ++c)
      if (t.cell(r, c) == glyph) return {r, c};
  return {};
}

struct Step {
  std::string_view key;
  int rows, cols;
};

// The arrow that keeps the player farthest from chasers 1, 2 and 4 and off chaser 3's row,
// so a game goes on without a catch for a while.
inline Step fleeingStep(const testing::VirtualTerminal& t, Place player) {
  namespace keys = testing::keys;
  static const Step steps[] = {{keys::up, -1, 0}, {keys::down, 1, 0}, {keys::left, 0, -1}, {keys::right, 0, 1}};
  Step best = steps[0];
  int bestDistance = -1;
  for (const Step& step : steps) {
    const Place to{player.row + step.rows, player.col + step.cols};
    if (to.row < 1 || to.row > fieldRows || to.col < 1 || to.col > fieldCols || to.row == chaser3Row) continue;
    int nearest = fieldCols;
    for (char32_t chaser : {U'1', U'2', U'4'})
      if (const Place c = find(t, chaser); c.row)
        nearest = std::min(nearest, std::max(std::abs(c.row - to.row), std::abs(c.col - to.col)));
    if (nearest > bestDistance) bestDistance = nearest, best = step;
  }
  return best;
}

// The program a benchmark plays: the first argument that is no flag, else `built`; made
// absolute, since the program runs in a directory of its own.
inline std::string programUnderTest(int argc, char** argv, const char* built) {
  std::string binary = built;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') binary = argv[i];
  return std::filesystem::absolute(binary).string();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace tolvane::bench
