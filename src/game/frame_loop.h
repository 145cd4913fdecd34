// SPDX-License-Identifier: GPL-2.0-or-later
// The play: frame after frame until a chaser stands on the player's cell. A frame clears
// the screen, shows the time survived, draws the five figures fifteen times, holds the
// frame to the pace, reads at most one key and moves the player, decides the rest window,
// runs the chasers and tests for the catch; four frame-time checks sit at fixed places.
// Returns when the player is caught; a frame-time overrun ends the program instead.
#pragma once

namespace tolvane {

struct Game;
struct GameState;

inline constexpr double framesPerSecond = 30;
inline constexpr double framePeriodSeconds = 1.0 / framesPerSecond;
// How far behind the pace play may fall and still win the time back.
inline constexpr double catchUpLimitSeconds = 0.5;
inline constexpr int redrawPasses = 15;
inline constexpr int timeRow = 22;
inline constexpr int timeColumn = 5;
inline constexpr float fieldRows = 20;
inline constexpr float fieldColumns = 80;
inline constexpr float restFromSeconds = 10;  // the chasers rest strictly between these
inline constexpr float restUntilSeconds = 15;

// The arrow keys' move with its limit test; any other key text changes nothing.
void movePlayer(GameState& state);
// 0 while the chasers rest (strictly between 10 and 15 seconds survived), else 1.
float chasersActiveAt(float elapsed);
// True when a chaser stands on the player's cell (all four are tested).
bool playerCaught(const GameState& state);

void playFrames(Game& game);

}  // namespace tolvane
