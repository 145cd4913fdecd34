// SPDX-License-Identifier: GPL-2.0-or-later
// The whole game as one sequence: start-up, frames until a chaser catches the player, end of
// game. `Game` is the game layer's context object (no globals): the runtime it plays on, the
// one GameState of the run, and optional observers that tests and benchmarks attach.
#pragma once
#include <functional>
#include <string>

#include "game/game_state.h"

namespace tolvane {

struct Runtime;
struct WaveContext;

// A sound the chasers hand to the speaker: a tune, or a tone of `frequency` Hz for `ticks`.
struct ChaserSound {
  std::string tune;  // empty for a tone
  int frequency = 0;
  float ticks = 0;
  bool operator==(const ChaserSound&) const = default;
};

struct GameHooks {
  // After the collision test of every frame, with its outcome.
  std::function<void(const GameState&, bool caught)> frameEnd;
  // Just before a chaser's sound is queued.
  std::function<void(const ChaserSound&)> chaserSound;
};

struct Game {
  Runtime& rt;
  GameState state{};
  GameHooks hooks{};
};

// The program's main sequence; ends by returning (the normal end) or by throwing.
void runGame(Runtime& rt, WaveContext& wave, GameHooks hooks = {});

}  // namespace tolvane
