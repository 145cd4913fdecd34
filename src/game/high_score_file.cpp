// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/high_score_file.h"

#include "console/files.h"
#include "console/program_end.h"
#include "game/game_state.h"
#include "game/game_texts.h"

namespace tolvane {

// Reads and writes the score file through the file layer, name first and score second in both
// directions. Both functions use the same file number, so each closes the file before returning.
void readHighScoreFile(Runtime& rt, GameState& state, const std::function<void()>& beforeClose) {
  lineStart(rt);
  openFile(rt, text::scoreFileName, scoreFileNumber, FileMode::forInput);
  lineStart(rt);
  state.holderName = readStringField(rt, scoreFileNumber);
  lineStart(rt);
  state.highScore = readNumberField(rt, scoreFileNumber);
  // Runs once both fields are stored, so the callback can already use holderName and highScore.
  if (beforeClose) beforeClose();
  lineStart(rt);
  closeFile(rt, scoreFileNumber);
}

// Writes the name as it is given; endOfGame has already refused names that could not be read back.
void writeHighScoreFile(Runtime& rt, const std::string& name, float score) {
  lineStart(rt);
  openFile(rt, text::scoreFileName, scoreFileNumber, FileMode::forOutput);
  lineStart(rt);
  writeQuotedLine(rt, scoreFileNumber, name);
  lineStart(rt);
  writeNumberLine(rt, scoreFileNumber, score);
  lineStart(rt);
  closeFile(rt, scoreFileNumber);
}

}  // namespace tolvane
