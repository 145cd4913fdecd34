// SPDX-License-Identifier: GPL-2.0-or-later
// The play: frame after frame until a chaser stands on the player's cell. A frame clears
// the screen, shows the time survived, draws the five figures fifteen times, holds the
// frame to the pace, reads at most one key and moves the player, decides the rest window,
// runs the chasers and tests for the catch; four frame-time checks sit at fixed places.
// Returns when the player is caught; a frame-time overrun ends the program instead.
#pragma once
#include <cstdint>

namespace tolvane {

struct Game;
struct GameState;
struct Runtime;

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

// The frames' pace, on the program's own time line (which never steps back, not even at
// midnight): frame k has its slot k periods after the first picture. Its hold ends at
// the slot, or at once when a key is waiting and the slot before has passed, so a key is
// taken as soon as it comes while play never runs faster than the pace: at most one frame
// a period. Until the slot before, keys need not be seen as they come (the break and pause
// keys are seen when that part ends). A frame that ran long (a chaser's tune, a dash) puts
// play behind; while the slot has passed the next frame goes on at once, so play keeps 30
// frames a second on average and the chasers' speed depends neither on their own sounds
// nor on the keys. A lag beyond `catchUpLimitSeconds` (a pause of most of a second) is not
// made up.
class FramePace {
 public:
  // Holds the frame whose picture is drawn: the picture goes out first, then the frame
  // waits (through the waiting loop, so the break and pause keys act at once).
  void hold(Runtime& rt);

 private:
  static constexpr double nanoseconds = 1e9;
  static constexpr auto period = static_cast<std::int64_t>(framePeriodSeconds * nanoseconds);
  static constexpr auto catchUpLimit = static_cast<std::int64_t>(catchUpLimitSeconds * nanoseconds);
  // A frame may read up to a period before its slot (a key waits): a repeat that came
  // longer before the slot than this has waited more than about a frame, so the key may
  // have been let go since, and taking it would move the player after the release.
  static constexpr auto staleRepeatAge = 2 * period;

  bool started_ = false;
  std::int64_t slot_ = 0;  // when this frame's hold ends at the latest
};

// The arrow keys' move with its limit test; any other key text changes nothing.
void movePlayer(GameState& state);
// 0 while the chasers rest (strictly between 10 and 15 seconds survived), else 1.
float chasersActiveAt(float elapsed);
// True when a chaser stands on the player's cell (all four are tested).
bool playerCaught(const GameState& state);

void playFrames(Game& game);

}  // namespace tolvane
