// SPDX-License-Identifier: GPL-2.0-or-later
// The frame-time check: a frame that has run for more than one second since `frameStart`
// is cheating. The check then shows its message at row 12, column 10 (on a cleared screen
// for the frame's last check), beeps three times and ends the program; otherwise it returns.
#pragma once

namespace tolvane {

struct Game;

inline constexpr double frameAllowanceSeconds = 1.0;
inline constexpr int guardMessageRow = 12;
inline constexpr int guardMessageColumn = 10;
inline constexpr int guardBeeps = 3;

enum class GuardScreen { keep, clearFirst };

void checkFrameTime(Game& game, const char* message, GuardScreen screen = GuardScreen::keep);

}  // namespace tolvane
