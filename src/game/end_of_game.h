// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a game: the crash screen with the time survived, the high-score file read
// again, the name asked and the file rewritten on a new best, the closing wave played five
// times, and the normal end (by returning). A name holding a double quote or byte 26 is
// refused with "Redo from start", since the file could not give it back.
#pragma once

namespace tolvane {

struct Game;
struct WaveContext;

inline constexpr int crashRow = 10;
inline constexpr int crashColumn = 40;
inline constexpr float closingWaveRounds = 5;

void endOfGame(Game& game, WaveContext& wave);

}  // namespace tolvane
