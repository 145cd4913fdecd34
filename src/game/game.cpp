// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/game.h"

#include "game/end_of_game.h"
#include "game/frame_loop.h"
#include "game/start_up.h"

namespace tolvane {

// Runs start-up, play and closing in that order on one Game, whose state carries each phase's
// results to the next.
void runGame(Runtime& rt, WaveContext& wave, GameHooks hooks) {
  Game game{rt, GameState{}, std::move(hooks)};
  startUp(game);
  playFrames(game);
  endOfGame(game, wave);
}

}  // namespace tolvane
