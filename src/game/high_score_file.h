// SPDX-License-Identifier: GPL-2.0-or-later
// The high-score file "tolvscor.dat" in the current directory, always file number 1: a
// quoted name line and a score line, each ended by CR LF. Reading and writing raise the
// file layer's FatalErrors (53 when missing, 62 when it ends early, 57/61/75... on write);
// the file layer's rewrite replaces the old file only once the new one is complete.
#pragma once
#include <functional>
#include <string>

namespace tolvane {

struct Runtime;
struct GameState;

inline constexpr int scoreFileNumber = 1;

// Opens the file, reads `holderName` and `highScore`, runs `beforeClose` (the start-up
// shows the line there), closes the file.
void readHighScoreFile(Runtime& rt, GameState& state,
                       const std::function<void()>& beforeClose = {});
// Replaces the file's content with the two lines of `name` and `score`.
void writeHighScoreFile(Runtime& rt, const std::string& name, float score);

}  // namespace tolvane
