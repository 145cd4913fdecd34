// SPDX-License-Identifier: GPL-2.0-or-later
// Every value of the game in one record, in the order the game's design lists them. All
// numbers are single-precision, also positions, flags and counters, and are compared for
// exact equality; strings are byte strings. A fresh record holds 0 and "" everywhere.
#pragma once
#include <string>

namespace tolvane {

struct GameState {
  std::string holderName;
  float highScore = 0;
  float difficulty = 0;
  float dashLength = 0;
  float chasersActive = 0;
  float playerRow = 0;
  float chaser4Row = 0;
  float chaser4Col = 0;
  float playerCol = 0;
  float chaser3Row = 0;
  float chaser3Col = 0;
  float chaser2Row = 0;
  float chaser2Col = 0;
  float chaser1Row = 0;
  float chaser1Col = 0;
  float gameStart = 0;
  float frameStart = 0;
  float elapsed = 0;
  float redrawCount = 0;
  std::string keyText;
  float dashDraw = 0;
  float dashStep = 0;
  float crashElapsed = 0;
  std::string newHolderName;
  float waveRound = 0;
};

}  // namespace tolvane
