// SPDX-License-Identifier: GPL-2.0-or-later
// The start-up: the high-score line, the welcome lines, the wait for a key (which stays
// typed), the difficulty dialogue until 1 or 2 is given, and the starting positions.
#pragma once

namespace tolvane {

struct Game;

inline constexpr float easyDifficulty = 1;
inline constexpr float normalDifficulty = 2;
inline constexpr float easyDashLength = 10;
inline constexpr float normalDashLength = 20;

void startUp(Game& game);

}  // namespace tolvane
