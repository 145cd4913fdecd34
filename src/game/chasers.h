// SPDX-License-Identifier: GPL-2.0-or-later
// The four chasers' rules, run once a frame after the player's move: chasers 1 and 2 creep
// at random moments with a tune, chaser 3 slides along its row with a high tone, chaser 4
// now and then dashes `dashLength` steps. Exactly three random draws a frame, whatever
// `chasersActive` holds.
#pragma once

namespace tolvane {

struct Game;

inline constexpr float chaser1Chance = 0.1f;
inline constexpr float chaser2Chance = 0.2f;
inline constexpr float dashChance = 0.01f;
inline constexpr int chaser3Frequency = 2000;  // Hz
inline constexpr float chaser3Ticks = 3;
inline constexpr float dashBaseFrequency = 37;  // Hz, plus the dash step
inline constexpr float dashStepTicks = 0.2f;

// One step of one coordinate toward the player's: +1, -1, or nothing when equal.
void stepToward(float& chaser, float player);

void runChasers(Game& game);

}  // namespace tolvane
