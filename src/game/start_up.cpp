// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/start_up.h"

#include "console/program_end.h"
#include "console/runtime.h"
#include "game/game.h"
#include "game/game_texts.h"
#include "game/high_score_file.h"

namespace tolvane {

namespace {

// Takes the game from an empty state to its first frame: it shows the stored best score, waits for
// a key, asks the difficulty and fills in the GameState fields that the frame loop and the chasers
// then read. Rows and columns count from 1.
struct Place {
  float row;
  float column;
};
constexpr Place playerStart{10, 40};
constexpr Place chaser1Start{1, 1};
// The same cell as chaser 4, so the two overlap until one of them moves.
constexpr Place chaser2Start{20, 80};
constexpr Place chaser3Start{15, 40};
constexpr Place chaser4Start{20, 80};

}  // namespace

void startUp(Game& game) {
  Runtime& rt = game.rt;
  GameState& gs = game.state;
  Console& console = rt.console;

  lineStart(rt);
  console.clearScreen();
  // The line is printed from inside the read, after both fields are in the state and before the
  // file is closed.
  readHighScoreFile(rt, gs, [&] {
    lineStart(rt);
    console.printText(text::highScoreHeld, false);
    lineStart(rt);
    console.printText(gs.holderName, false);
    lineStart(rt);
    console.printText(text::withAScoreOf, false);
    lineStart(rt);
    console.printNumber(gs.highScore, true);
  });
  lineStart(rt);
  console.printText(text::welcome, true);
  lineStart(rt);
  console.printText(text::wonder, true);
  lineStart(rt);
  // The key stays typed, so a 1 pressed here already begins the answer to the difficulty question.
  console.waitKey();
  lineStart(rt);
  console.clearScreen();

  for (;;) {
    lineStart(rt);
    console.inputValue(text::difficultyPrompt, gs.difficulty, true, false);
    // Both tests are made every time.
    const bool easy = gs.difficulty == easyDifficulty;
    // Exact comparison is enough because 1 and 2 have exact float values; an answer such as 1.5 or
    // 3 asks again.
    const bool normal = gs.difficulty == normalDifficulty;
    if (easy | normal) break;
  }
  lineStart(rt);
  // The loop above lets only 1 or 2 through, so one of these two tests sets dashLength, to 10 or
  // 20.
  if (gs.difficulty == easyDifficulty) gs.dashLength = easyDashLength;
  lineStart(rt);
  if (gs.difficulty == normalDifficulty) gs.dashLength = normalDashLength;

  lineStart(rt);
  // Only a starting value: the frame loop works it out again before the chasers run.
  gs.chasersActive = 1;
  gs.playerRow = playerStart.row;
  gs.chaser4Row = chaser4Start.row;
  gs.chaser4Col = chaser4Start.column;
  gs.playerCol = playerStart.column;
  gs.chaser3Row = chaser3Start.row;
  gs.chaser3Col = chaser3Start.column;
  gs.chaser2Row = chaser2Start.row;
  gs.chaser2Col = chaser2Start.column;
  gs.chaser1Row = chaser1Start.row;
  gs.chaser1Col = chaser1Start.column;
}

}  // namespace tolvane
