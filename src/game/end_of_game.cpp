// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/end_of_game.h"

#include <string>
#include <string_view>

#include "console/program_end.h"
#include "console/runtime.h"
#include "game/game.h"
#include "game/game_texts.h"
#include "game/game_time.h"
#include "game/high_score_file.h"
#include "wave/play_wave.h"

namespace tolvane {

namespace {

// The file stores a name between two double quotes with nothing escaped, so a name that
// holds one would read back as another name and a wrong score; byte 26 ends a text file
// when it is read, so a name holding it would leave a file no later start-up can read.
constexpr std::string_view unstorableBytes = "\"\x1A";

bool storableName(const std::string& name) {
  return name.find_first_of(unstorableBytes) == std::string::npos;
}

}  // namespace

void endOfGame(Game& game, WaveContext& wave) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  Console& console = rt.console;

  lineStart(rt);
  console.clearScreen();
  lineStart(rt);
  console.locate(crashRow, crashColumn);
  lineStart(rt);
  console.printText(text::crash, true);
  lineStart(rt);
  gs.crashElapsed = secondsBetween(gs.gameStart, timerSeconds(rt));
  lineStart(rt);
  console.printText(text::stayedAlive, true);
  lineStart(rt);
  console.printUsing(text::timePicture, gs.crashElapsed, false);
  lineStart(rt);
  console.printText(text::seconds, true);

  readHighScoreFile(rt, gs);
  lineStart(rt);
  if (gs.elapsed > gs.highScore) {
    lineStart(rt);
    console.inputValue(text::namePrompt, gs.newHolderName, true, false, storableName);
    writeHighScoreFile(rt, gs.newHolderName, gs.elapsed);
  }

  for (gs.waveRound = 1; gs.waveRound <= closingWaveRounds; gs.waveRound += 1) {
    lineStart(rt);
    std::string fileName = text::closingWave;
    lineStart(rt);
    playWave(wave, fileName);
  }
  lineStart(rt);
}

}  // namespace tolvane
