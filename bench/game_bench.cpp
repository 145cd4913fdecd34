// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted game on the virtual host: a player who dodges (the one the game's tests use)
// plays a fixed number of frames, then breaks off. The virtual host is deterministic, so
// under callgrind (--collect-atstart=no) the instructions counted between the end of the
// first frame and the end of the last are the same in every run: the figure that does not
// drift. Natively it prints the frames and the CPU they took on the virtual host.
//   --rows        machine-readable rows only (see bench_rows.h)
//   --frames N    frames measured (default 600: twenty seconds of play, the rest window in)
//   --latency     instead: key to screen in virtual time while the chasers are active, one
//                 arrow at a time at ever other phases of the period, as play_bench presses
//                 them. The program's work costs nothing here, so this is what the pace and
//                 the chasers' sounds alone make a key wait.
//   --held        instead: a held arrow as wait_bench holds it (Left at 20, 30 and 40 repeats
//                 a second for 1 and 4 s, then Right), begun at eight moments of the game:
//                 the cells moved after the release, and the frames of play and the periods
//                 until the turn shows, the worst of all. Frames count the key buffering
//                 alone; periods also the chasers' tunes that hold those frames.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_rows.h"
#include "game/game_machine.h"

using namespace tolvane;
using namespace tolvane::bench;
using namespace tolvane::testing;

namespace {

constexpr long defaultFrames = 600;
constexpr char scoreFile[] = "\"Ann\"\r\n99999\r\n";

// One arrow at a time from `from` seconds into play until the player is caught or the rest
// window comes, each `gap` and a few milliseconds more after the one before has shown (as
// play_bench presses them, so at ever other phases of the period).
void keyLatencies(double from, double gap, std::vector<double>& latencies) {
  constexpr double until = 9.5;  // the chasers rest after 10 s
  constexpr double phaseStep = 0.001;
  GameMachine m;
  m.blaster.reset();
  const double play = m.answerDifficulty("1");
  GameState last{};
  struct Pending {
    double at = -1;
    int row = 0, col = 0;
  } pending;
  int index = 0;
  double retryAt = -1;  // no step was safe: another try once the frame has ended
  // Scheduled only from the game's own calls (a presentation, a frame's end): never from
  // within a scheduled action.
  std::function<void(double)> pressAt = [&](double when) {
    m.clock.at(when, [&, when] {
      const auto key = dodge(last);
      if (!key) return void(retryAt = when + phaseStep);
      const int row = static_cast<int>(last.playerRow) + (*key == scan::down) - (*key == scan::up);
      const int col = static_cast<int>(last.playerCol) + (*key == scan::right) - (*key == scan::left);
      pending = {m.virtualClock.elapsedSeconds(), row, col};
      m.rt.keyboard.push(arrowKey(*key));
    });
  };
  m.display.onPresent = [&](const Screen& screen) {
    if (pending.at < 0 || screen.at(pending.row, pending.col).code != 15) return;
    const double now = m.virtualClock.elapsedSeconds();
    latencies.push_back(now - pending.at);
    pending.at = -1;
    if (now < play + until) pressAt(now + gap + (++index * 7 % 33) * phaseStep);
  };
  m.onFrameEnd = [&](const GameState& gs, bool caught) {
    last = gs;
    if (retryAt >= 0) pressAt(std::max(std::exchange(retryAt, -1), m.virtualClock.elapsedSeconds()));
    if (caught || m.virtualClock.elapsedSeconds() > play + until + 1) m.breakNow();
  };
  pressAt(play + from);
  m.play();
}

struct HeldTrial {
  bool played = false;  // not caught before the turn showed
  int cellsAfterRelease = -1;  // -1: the hold ended at the field's edge
  int framesToTurn = 0;  // frames that ended after the release before the turn showed
  double periodsToTurn = 0;
};

HeldTrial heldTrial(double rate, double holdSeconds, double start) {
  constexpr int row = 10;  // the player's
  constexpr double turnSeconds = 0.4, afterRelease = 1.5, period = 1.0 / 30;
  GameMachine m;
  m.blaster.reset();
  const double from = m.answerDifficulty("1") + start;
  const int repeats = static_cast<int>(std::lround(rate * holdSeconds));
  // As a keyboard holds a key: the press, then its repeats, which the host says are
  // repeats (as the window and the browser do).
  for (int i = 0; i < repeats; ++i) m.press(from + i / rate, arrowKey(scan::left), i > 0);
  const double released = from + repeats / rate;
  for (int i = 0; i < std::lround(rate * turnSeconds); ++i) m.press(released + i / rate, arrowKey(scan::right), i > 0);
  HeldTrial trial;
  int atRelease = 0, lowest = 0, framesAfter = 0;
  double turnAt = -1;
  m.display.onPresent = [&](const Screen& screen) {
    int column = 0;
    for (int c = 1; c <= 80; ++c)
      if (screen.at(row, c).code == 15) column = c;
    if (column == 0 || turnAt >= 0) return;
    const double now = m.virtualClock.elapsedSeconds();
    if (now < released) return void(atRelease = lowest = column);
    lowest = std::min(lowest, column);
    if (column > lowest) turnAt = now, trial.framesToTurn = framesAfter;
  };
  m.onFrameEnd = [&](const GameState&, bool caught) {
    const double now = m.virtualClock.elapsedSeconds();
    if (now >= released) ++framesAfter;
    if (!caught && (turnAt >= 0 || now > released + afterRelease)) m.breakNow();
  };
  m.play();
  trial.played = turnAt >= 0;
  trial.periodsToTurn = (turnAt - released) / period;
  if (atRelease > 1) trial.cellsAfterRelease = atRelease - lowest;
  return trial;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  const long measured = flagValue(argc, argv, "--frames", defaultFrames);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvane-game-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream(dir / "tolvscor.dat", std::ios::binary) << scoreFile;
  if (hasFlag(argc, argv, "--latency")) {
    // Games whose keys come at other moments, until the sample is large: the player is
    // caught after a few seconds.
    std::vector<double> l;
    for (int game = 0; game < 40 && l.size() < 200; ++game) keyLatencies(0.3 + 0.011 * game, 0.15 + 0.0047 * game, l);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    if (l.empty()) return std::fprintf(stderr, "game_bench: no key reached the screen\n"), 1;
    const double p50 = percentile(l, 0.5) * 1000;
    if (rows) {
      printRow("play.key_p50_virtual", p50, "ms", "",
               "Playing: key to screen p50, chasers active, virtual host (the pace and the sounds alone)");
      return 0;
    }
    std::printf("key to screen on the virtual host, chasers active: %zu keys, p50 %.1f ms, worst %.1f ms\n",
                l.size(), p50, *std::max_element(l.begin(), l.end()) * 1000);
    return 0;
  }

  if (hasFlag(argc, argv, "--held")) {
    int cellsWorst = 0, framesWorst = 0, trials = 0;
    double periodsWorst = 0;
    for (double rate : {20.0, 30.0, 40.0})
      for (double hold : {1.0, 4.0})
        for (int moment = 0; moment < 8; ++moment) {
          const HeldTrial t = heldTrial(rate, hold, 0.5 + 0.137 * moment);
          if (!t.played) continue;
          ++trials;
          cellsWorst = std::max(cellsWorst, t.cellsAfterRelease);
          framesWorst = std::max(framesWorst, t.framesToTurn);
          periodsWorst = std::max(periodsWorst, t.periodsToTurn);
          if (!rows)
            std::printf("held %2g/s for %g s, moment %d: cells after release %2d, turn after %d frames, %.2f periods\n",
                        rate, hold, moment, t.cellsAfterRelease, t.framesToTurn, t.periodsToTurn);
        }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    if (trials == 0) return std::fprintf(stderr, "game_bench: every held-key trial was caught\n"), 1;
    if (rows) {
      printRow("held.virtual_cells", cellsWorst, "cells", "<=2",
               "Waiting and pace: held keys on the virtual host, cells moved after the release, worst");
      printRow("held.virtual_frames", framesWorst, "frames", "<=3",
               "Waiting and pace: held keys on the virtual host, frames of play until the turn shows, worst");
      printRow("held.virtual_periods", periodsWorst, "periods", "",
               "Waiting and pace: held keys on the virtual host, periods until the turn shows (tunes included), worst");
    } else {
      std::printf("%d trials: worst %d cells, %d frames, %.2f periods\n", trials, cellsWorst, framesWorst, periodsWorst);
    }
    return 0;
  }

  long frames = 0;
  double cpuFrom = 0, cpu = 0, virtualFrom = 0, virtualSeconds = 0;
  bool caught = false;
  {
    GameMachine m;
    m.answerDifficulty("1");
    m.onFrameEnd = [&](const GameState& gs, bool isCaught) {
      ++frames;
      if (frames == 1) {
        CALLGRIND_TOGGLE_COLLECT;
        cpuFrom = threadCpuSeconds();
        virtualFrom = m.virtualClock.elapsedSeconds();
      }
      if (isCaught || frames == measured + 1) {
        CALLGRIND_TOGGLE_COLLECT;
        cpu = threadCpuSeconds() - cpuFrom;
        virtualSeconds = m.virtualClock.elapsedSeconds() - virtualFrom;
        caught = isCaught;
        if (!isCaught) m.breakNow();
        return;
      }
      if (auto k = dodge(gs)) m.rt.keyboard.push(arrowKey(*k));
    };
    m.play();
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);

  const long played = frames - 1;
  if (caught) std::fprintf(stderr, "game_bench: the player was caught after %ld frames\n", played);
  if (rows) {
    printRow("game.frames", static_cast<double>(played), "", "", "Playing: frames of the scripted game on the virtual host");
    return caught ? 1 : 0;
  }
  std::printf("Scripted game on the virtual host\n");
  std::printf("%-36s %12ld\n", "frames measured", played);
  std::printf("%-36s %12.2f\n", "virtual seconds of play", virtualSeconds);
  std::printf("%-36s %12.2f\n", "CPU us per frame (virtual host)", cpu * 1e6 / static_cast<double>(played));
  return caught ? 1 : 0;
}
