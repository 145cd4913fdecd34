// SPDX-License-Identifier: GPL-2.0-or-later
// Keys and a slow terminal, measured on the built program in a pseudo-terminal read back by
// a terminal emulator, as a player meets them:
//  - taps: 5 Ups then 8 Lefts 60 ms apart as play begins (the chasers singing), and 20
//    Lefts at 20 a second: the presses lost;
//  - holds while the chasers rest (dodged to there): a press, the keyboard's repeat delay
//    (250 ms), then repeats at 25 a second for a second, at 30 and 40 for half a second:
//    the cells moved at 25 a second, the cells moved after the release at 30 and 40; and
//    after the hold at 30 a second and a 0.4 s pause, the time until the other arrow shows;
//  - a terminal read at 250 bytes a second with 15 resizes 40 ms apart during play: the
//    runs that end as cheating, and whether the screen is right once it catches up.
//   keys_bench [--rows] [BINARY]   --rows: machine-readable rows only (see bench_rows.h)
//   keys_bench --holds [BINARY]    only the holds, told as they go
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_rows.h"
#include "pty_game.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

using namespace tolvane::testing;
using tolvane::bench::find;
using tolvane::bench::finish;
using tolvane::bench::Place;
using tolvane::bench::playerGlyph;
using tolvane::bench::printRow;
using tolvane::bench::shownElapsed;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int slowRuns = 10;
constexpr auto repeatDelay = milliseconds(250);

struct Game {
  explicit Game(const std::string& binary) : s(options(binary)) {}
  PtyOptions options(const std::string& binary) {
    dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
    PtyOptions o{.argv = {binary}, .workDir = dir.path()};
    o.unsetEnv.push_back("BLASTER");
    return o;
  }
  // Through the start-up into play; false when it never got there.
  bool play() {
    if (!s.waitForText("Well I wonder what you have to do in this game")) return false;
    s.type("1");
    if (!s.waitForText("1)easy, 2)normal?? 1")) return false;
    s.type("\r");
    return s.waitUntil([&] { return find(s.screen(), playerGlyph).row != 0 && shownElapsed(s.screen()) >= 0; });
  }
  Place player() { return find(s.screen(), playerGlyph); }
  // Types `key` at start + i * gap for i < count, pumping between.
  void typeAt(std::string_view key, SteadyClock::time_point start, SteadyClock::duration gap, int count) {
    for (int i = 0; i < count; ++i) {
      s.waitUntil([&] { return SteadyClock::now() >= start + i * gap; }, milliseconds(60000));
      s.type(key);
    }
  }
  TempDir dir;
  PtySession s;
};

// Presses lost of a run of taps from the start of play: `first` `firstCount` times, then
// `then` `thenCount` times, `gap` apart; -1 when the game did not get there.
int tapsLost(const std::string& binary, std::string_view first, int firstCount, std::string_view then,
             int thenCount, milliseconds gap) {
  Game g(binary);
  if (!g.play()) return -1;
  const Place from = g.player();
  const auto start = SteadyClock::now();
  g.typeAt(first, start, gap, firstCount);
  g.typeAt(then, start + firstCount * gap, gap, thenCount);
  g.s.pump(milliseconds(600));
  const Place to = g.player();
  finish(g.s);
  if (to.row == 0) return -1;
  return firstCount + thenCount - (std::abs(to.row - from.row) + std::abs(to.col - from.col));
}

struct Hold {
  int moved = -1, afterRelease = -1;
  double turnMs = -1;
};

// A hold of Left or Right (away from the chasers) at `rate` for `seconds` after the repeat
// delay, while the chasers rest; `pause` after the release, the other arrow.
Hold hold(const std::string& binary, double rate, double seconds, milliseconds pause) {
  Hold h;
  Game g(binary);
  if (!g.play()) return h;
  const auto resting = [&](double until) {
    const double e = shownElapsed(g.s.screen());
    return e > 10.2 && e < until;
  };
  if (!tolvane::bench::dodgeUntil(g.s, [&] { return resting(11); }))
    return std::fprintf(stderr, "keys_bench: caught before the rest window\n"), h;
  g.s.pump(milliseconds(100));
  // Out of the chasers' way while they rest: to a row of the upper field that none of them
  // stands on, down or up a column free of them.
  const Place place = g.player();
  auto chaserAt = [&](int row, int col) {
    const char32_t c = g.s.cell(row, col);
    return c >= U'1' && c <= U'4';
  };
  for (int row : {8, 6, 10, 4, 12}) {
    bool free = true;
    for (int col = 1; col <= 80; ++col) free = free && !chaserAt(row, col);
    for (int r = std::min(row, place.row); r <= std::max(row, place.row); ++r) free = free && !chaserAt(r, place.col);
    if (!free || place.row == 0) continue;
    g.typeAt(row > place.row ? keys::down : keys::up, SteadyClock::now(), milliseconds(60), std::abs(row - place.row));
    g.s.waitUntil([&] { return g.player().row == row; }, milliseconds(1000));
    break;
  }
  g.s.pump(milliseconds(100));
  const Place from = g.player();
  // Toward the farther of the chasers on the player's row, or the farther edge.
  auto room = [&](int step) {
    for (int col = from.col + step, cells = 0; col >= 1 && col <= 80; col += step, ++cells)
      if (const char32_t c = g.s.cell(from.row, col); c >= U'1' && c <= U'4') return cells;
    return step < 0 ? from.col - 1 : 80 - from.col;
  };
  const bool left = room(-1) > room(1);
  const std::string_view key = left ? keys::left : keys::right, other = left ? keys::right : keys::left;
  const int repeats = static_cast<int>(rate * seconds);
  const auto repeat = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1 / rate));
  const auto start = SteadyClock::now();
  g.s.type(key);
  const auto delay = SteadyClock::duration(repeatDelay);
  g.typeAt(key, start + delay, repeat, repeats);
  const auto released = start + delay + repeats * repeat;
  g.s.waitUntil([&] { return SteadyClock::now() >= released; });
  const Place atRelease = g.player();
  g.s.waitUntil([&] { return SteadyClock::now() >= released + pause; });
  const Place beforeTurn = g.player();
  const auto pressed = SteadyClock::now();
  g.s.type(other);
  const bool turned = g.s.waitUntil([&] { return g.player().col == beforeTurn.col + (left ? 1 : -1); }, milliseconds(1000));
  if (turned) h.turnMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - pressed).count();
  if (resting(15) && atRelease.row) {
    h.moved = std::abs(atRelease.col - from.col);
    h.afterRelease = std::abs(beforeTurn.col - atRelease.col);
  }
  finish(g.s);
  return h;
}

// The dodging player is sometimes caught before the rest window: a few games, the first
// that gets there.
Hold holdInRest(const std::string& binary, double rate, double seconds) {
  Hold h;
  for (int attempt = 0; attempt < 8 && h.moved < 0; ++attempt) h = hold(binary, rate, seconds, milliseconds(400));
  return h;
}

struct Slow {
  bool cheating = false, rightAfter = false;
};

// Play read at 250 bytes a second for 3 s with 15 resizes 40 ms apart in it; then read
// at full speed until caught up.
Slow slowTerminal(const std::string& binary) {
  Slow r;
  Game g(binary);
  if (!g.play()) return r;
  g.s.pump(milliseconds(300));
  const double shownBefore = shownElapsed(g.s.screen());
  const auto start = SteadyClock::now();
  for (int i = 0; i < 15; ++i) {
    g.s.resize(25, 80 + (i % 2));
    g.s.pumpAt(250, milliseconds(40));
  }
  g.s.resize(25, 80);
  g.s.pumpAt(250, milliseconds(2400));
  auto cheating = [&] {
    const std::string message = g.s.row(12).size() > 9 ? g.s.row(12).substr(9) : "";
    return message.find("heat") != std::string::npos || message.find("HEAT") != std::string::npos;
  };
  r.rightAfter = g.s.waitUntil([&] {
    const double played = shownBefore + std::chrono::duration<double>(SteadyClock::now() - start).count();
    return cheating() || g.s.screen().contains("CRASH!") ||
           (g.s.unreadOutput() == 0 && std::abs(shownElapsed(g.s.screen()) - played) < 0.3 && g.player().row != 0);
  }, milliseconds(30000)) && !cheating();
  r.cheating = cheating();
  finish(g.s);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = tolvane::bench::hasFlag(argc, argv, "--rows");
  const std::string binary = tolvane::bench::programUnderTest(argc, argv, TOLVANE_BINARY);

  if (tolvane::bench::hasFlag(argc, argv, "--holds")) {
    for (double rate : {25.0, 30.0, 40.0}) {
      const Hold h = holdInRest(binary, rate, rate == 25 ? 1 : 0.5);
      std::printf("hold %g/s: %d cells, %d after the release, turn %.1f ms\n", rate, h.moved, h.afterRelease, h.turnMs);
    }
    return 0;
  }
  const int taps = tapsLost(binary, keys::up, 5, keys::left, 8, milliseconds(60));
  const int presses = tapsLost(binary, keys::left, 20, keys::left, 0, milliseconds(50));
  const Hold h25 = holdInRest(binary, 25, 1);
  const Hold h30 = holdInRest(binary, 30, 0.5);
  const Hold h40 = holdInRest(binary, 40, 0.5);
  int cheats = 0, right = 0;
  for (int i = 0; i < slowRuns; ++i) {
    const Slow s = slowTerminal(binary);
    cheats += s.cheating;
    right += s.rightAfter;
  }

  if (rows) {
    printRow("keys.taps_lost", taps, "keys", "<=0", "Keys: 5 Ups and 8 Lefts 60 ms apart, chasers singing, presses lost");
    printRow("keys.presses20_lost", presses, "keys", "<=0", "Keys: 20 Lefts at 20 a second, presses lost");
    printRow("keys.hold25_cells", h25.moved, "cells", ">=25", "Keys: a 1 s hold at 25 a second (after the press), cells moved");
    printRow("keys.hold30_after", h30.afterRelease, "cells", "<=2", "Keys: a 0.5 s hold at 30 a second, cells moved after the release");
    printRow("keys.hold40_after", h40.afterRelease, "cells", "<=2", "Keys: a 0.5 s hold at 40 a second, cells moved after the release");
    printRow("keys.turn_ms", h30.turnMs, "ms", "<=66.7", "Keys: the other arrow 0.4 s after a 0.5 s hold at 30 a second, to the screen, chasers resting");
    printRow("keys.slow_cheats", cheats, "runs", "<=0", "Keys: 250 bytes a second and 15 resizes during play, runs of 10 ending as cheating");
    printRow("keys.slow_right", right, "runs", ">=10", "Keys: 250 bytes a second and 15 resizes during play, runs of 10 whose screen is right after");
    return 0;
  }
  std::printf("taps 5 Ups + 8 Lefts 60 ms apart: %d lost\n", taps);
  std::printf("20 Lefts at 20/s: %d lost\n", presses);
  std::printf("hold 25/s: %d cells (%d after release)\n", h25.moved, h25.afterRelease);
  std::printf("hold 30/s: %d after release, turn %.1f ms\n", h30.afterRelease, h30.turnMs);
  std::printf("hold 40/s: %d after release, turn %.1f ms\n", h40.afterRelease, h40.turnMs);
  std::printf("slow terminal: %d of %d runs cheating, %d right after\n", cheats, slowRuns, right);
  return 0;
}
