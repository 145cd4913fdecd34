// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting and pace, measured on the built program in a pseudo-terminal read back by a
// terminal emulator, as a player meets them:
//  - idle: CPU and wake-ups a second of the whole process (every thread, from
//    /proc/<pid>/task/*/schedstat) while the title screen waits for a key, and while the
//    error wait ("Hit any key to return to system") waits after a Ctrl+C;
//  - play beside moon-buggy: CPU of all threads over the same span of scripted play, the
//    two games in turns, and the ratio within the run; the wake-ups a second of each. Once
//    as each is played here (Tolvane a key every frame, moon-buggy a jump every 250 ms), and
//    then like for like, both given the same keys a second on a timer (4: moon-buggy's
//    jumps; 30: a held key); beside them the floor of a 30-frame game here: a program that
//    only sleeps till its next frame and writes one cell, 30 times a second (this program
//    with --floor); and the same play of Tolvane while its chasers rest (no tune holds a
//    frame then), which tells the frames' own cost from that of the chasers' sounds;
//  - a whole scripted game: the frame period p50 and the frames a second, chasers active;
//  - a held arrow (the press, a 250 ms repeat delay, then repeats at 20, 30 and 40 a second
//    for 1 and 4 s): the cells the player still moves after the release, and the time
//    until the other arrow shows, in periods.
//   wait_bench [--rows] [BINARY]   --rows: machine-readable rows only (see bench_rows.h)
//   wait_bench --play [BINARY]     only the play beside moon-buggy and the floor
//   wait_bench --floor             the floor program (until killed)
//   wait_bench --compare [--keys-at R] A B
//                                  two builds' play in turns, ten times each: CPU and wake-ups
//                                  p50; with --keys-at, keys at R a second rather than a frame
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_rows.h"
#include "pty_game.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

using namespace tolvane::testing;
using tolvane::bench::finish;
using tolvane::bench::KeyAheadPlayer;
using tolvane::bench::longestSafeColumn;
using tolvane::bench::percentile;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr double framePeriodMs = 1000.0 / 30;
constexpr auto idleSpan = milliseconds(3000);
constexpr auto idleSettle = milliseconds(500);  // past the error wait's short pause
constexpr auto playSpan = milliseconds(4000);
constexpr int playPairs = 2;
constexpr double jumpRate = 4;  // moon-buggy's driver: a jump every 250 ms
// The same keys a second for both games: moon-buggy's jump rate, and a key every frame.
constexpr double sameKeyRates[] = {jumpRate, 30};
constexpr auto gameLimit = milliseconds(40000);
constexpr auto settleStill = milliseconds(300);
constexpr auto repeatDelay = milliseconds(250);  // a keyboard's, before a held key repeats
constexpr double turnPressSeconds = 0.4;
constexpr auto afterRelease = milliseconds(1500);
constexpr char moonBuggy[] = "/usr/games/moon-buggy";
constexpr int playerRow = 10;
// The chasers rest while the time survived lies strictly between 10 and 15 s; the span of
// play measured there begins at restingFrom and must begin by restingLatest to fit.
constexpr double restingFrom = 10.2, restingLatest = 10.5, restingUntil = 15;

double msSince(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// CPU time, times scheduled onto a CPU, and of those the rests (the times a thread gave up
// the CPU to sleep, not the preemptions), summed over the process's threads.
struct Usage {
  double cpuSeconds = 0;
  double wakeups = 0;
  double rests = 0;
};

Usage usage(pid_t pid) {
  Usage u;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
    std::ifstream in(entry.path() / "schedstat");
    double runNs = 0, waitNs = 0, slices = 0;
    if (in >> runNs >> waitNs >> slices) {
      u.cpuSeconds += runNs / 1e9;
      u.wakeups += slices;
    }
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.rests += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
  }
  return u;
}

struct Rate {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
  double restsPerSecond = 0;
  // CPU per rest in microseconds: what a frame of a game that rests once a frame costs.
  double cpuPerRestUs() const { return restsPerSecond > 0 ? cpuPercent * 1e4 / restsPerSecond : 0; }
  void add(const Rate& r, double weight) {
    cpuPercent += r.cpuPercent * weight;
    wakeupsPerSecond += r.wakeupsPerSecond * weight;
    restsPerSecond += r.restsPerSecond * weight;
  }
};

// What the process used while `pass` pumps the terminal for `span`.
template <typename Pass>
Rate measure(PtySession& s, SteadyClock::duration span, Pass pass) {
  const Usage before = usage(s.pid());
  const auto from = SteadyClock::now();
  pass(from + span);
  const double seconds = msSince(from) / 1000.0;
  const Usage after = usage(s.pid());
  return {100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds, (after.wakeups - before.wakeups) / seconds,
          (after.rests - before.rests) / seconds};
}

void pumpUntil(PtySession& s, SteadyClock::time_point end) {
  s.waitUntil([&] { return SteadyClock::now() >= end; }, milliseconds(60000));
}

PtyOptions tolvaneOptions(const std::string& binary, const TempDir& dir) {
  PtyOptions options{.argv = {binary}, .workDir = dir.path()};
  options.unsetEnv.push_back("BLASTER");
  return options;
}

// Up to the difficulty answer typed; Enter begins play.
bool toDifficulty(PtySession& s) {
  if (!s.waitForText("Well I wonder what you have to do in this game")) return false;
  s.type("1");
  return s.waitForText("1)easy, 2)normal?? 1");
}

int playerColumn(const VirtualTerminal& t) {
  for (int c = 1; c <= 80; ++c)
    if (t.cell(playerRow, c) == U'\u263C') return c;
  return 0;
}

struct Idle {
  Rate title, errorWait;
};

Idle idleFigures(const std::string& binary) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(tolvaneOptions(binary, dir));
  Idle idle;
  if (!s.waitForText("Well I wonder what you have to do in this game")) return idle;
  s.pump(idleSettle);
  idle.title = measure(s, idleSpan, [&](auto end) { pumpUntil(s, end); });
  s.type(keys::ctrlC);
  if (!s.waitForText("Hit any key to return to system")) return idle;
  s.pump(idleSettle);
  idle.errorWait = measure(s, idleSpan, [&](auto end) { pumpUntil(s, end); });
  finish(s);
  return idle;
}

// Types `key()` every 1/rate s, on a fixed schedule, while the terminal is pumped until `end`.
template <typename Key>
void typeEvery(PtySession& s, double rate, SteadyClock::time_point end, Key key) {
  const auto every = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1 / rate));
  for (auto next = SteadyClock::now(); SteadyClock::now() < end; next += every) {
    s.type(key());
    pumpUntil(s, std::min(end, next + every));
  }
}

// Tolvane played with a key every frame, typed a few ahead; or, with `keyRate`, with keys
// at that rate a second on a timer. Right and Left in turns (never a repeat to merge), so
// the player stays put.
Rate tolvanePlay(const std::string& binary, double keyRate = 0) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(tolvaneOptions(binary, dir));
  if (!toDifficulty(s)) return {};
  KeyAheadPlayer player(s);
  if (keyRate > 0) s.type("\r");
  else player.begin();
  s.waitUntil([&] { return s.cell(22, 11) != U' '; });
  bool right = true;
  const Rate r = measure(s, playSpan, [&](auto end) {
    if (keyRate > 0) typeEvery(s, keyRate, end, [&] { return (right = !right) ? keys::right : keys::left; });
    else player.playUntil(end);
  });
  if (player.caught()) std::fprintf(stderr, "wait_bench: caught during the CPU span\n");
  finish(s);
  return r;
}

// The same play while the chasers rest (the time survived between 10 and 15 s): no chaser
// moves or sounds, so no tune holds a frame; what is left is the frames' own cost. Dodged
// through to the window first. -1 when the window was missed.
Rate tolvaneRestingPlay(const std::string& binary) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(tolvaneOptions(binary, dir));
  if (!toDifficulty(s)) return {-1};
  s.type("\r");
  const auto elapsed = [&] { return tolvane::bench::shownElapsed(s.screen()); };
  if (!tolvane::bench::dodgeUntil(s, [&] { return elapsed() >= restingFrom; }) ||
      elapsed() > restingLatest)
    return finish(s), Rate{-1};
  // The keys the dodging left waiting are taken before the span begins.
  s.pump(settleStill);
  KeyAheadPlayer player(s);
  player.typeAhead();
  const Rate r = measure(s, playSpan, [&](auto end) { player.playUntil(end); });
  const bool inWindow = elapsed() < restingUntil && !player.caught();
  finish(s);
  return inWindow ? r : Rate{-1};
}

// moon-buggy with a jump `rate` times a second.
Rate moonBuggyPlay(double rate) {
  TempDir dir;
  PtyOptions options{.argv = {moonBuggy}, .env = {{"HOME", dir.path()}}, .workDir = dir.path()};
  PtySession s(options);
  if (!s.waitForText("start game")) return {-1};
  s.type("y");
  if (!s.waitForText("to jump")) return {-1};
  const Rate r = measure(s, playSpan, [&](auto end) { typeEvery(s, rate, end, [] { return std::string_view(" "); }); });
  s.type("q");
  s.type("q");
  s.waitExit(milliseconds(1000));
  return r;
}

// The floor: sleeps until its next frame, writes one cell, 30 times a second, until killed.
[[noreturn]] void floorProgram() {
  std::printf("\x1b[2J");
  std::fflush(stdout);
  auto next = SteadyClock::now();
  for (bool on = false;; on = !on) {
    next += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(framePeriodMs));
    std::this_thread::sleep_until(next);
    const char* cell = on ? "\x1b[10;40H*" : "\x1b[10;40H ";
    [[maybe_unused]] const auto written = ::write(1, cell, std::strlen(cell));
  }
}

Rate floorPlay(const std::string& self) {
  TempDir dir;
  PtySession s(PtyOptions{.argv = {self, "--floor"}, .workDir = dir.path()});
  if (!s.waitUntil([&] { return s.cell(10, 40) == U'*'; })) return {-1};
  const Rate r = measure(s, playSpan, [&](auto end) { pumpUntil(s, end); });
  finish(s);
  return r;
}

struct Game {
  double periodP50 = 0, framesPerSecond = 0;
};

Game wholeGame(const std::string& binary) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(tolvaneOptions(binary, dir));
  if (!toDifficulty(s)) return {};
  KeyAheadPlayer player(s, 40 - longestSafeColumn);
  player.begin();
  player.playUntil(SteadyClock::now() + gameLimit);
  finish(s);
  const auto& t = player.frames();
  if (t.size() < 3) return {};
  std::vector<double> periods;
  for (std::size_t i = 1; i < t.size(); ++i) periods.push_back(t[i] - t[i - 1]);
  return {percentile(periods, 0.5), 1000.0 * static_cast<double>(t.size() - 1) / (t.back() - t.front())};
}

struct Held {
  double cellsAfterRelease = -1, periodsToTurn = -1;  // the turn, in periods of 33.3 ms
};

// Left held (a repeat every 1/rate s) from the middle of the field, then at the release the
// other arrow held for a moment. For a hold that ends at the field's edge the moves after
// the release cannot show; only the turn is measured then.
Held heldKey(const std::string& binary, double rate, double holdSeconds) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(tolvaneOptions(binary, dir));
  Held held;
  if (!toDifficulty(s)) return held;
  s.type("\r");
  s.waitUntil([&] { return playerColumn(s.screen()) == 40; });
  s.pump(settleStill);

  const auto repeat = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1 / rate));
  // As a keyboard holds a key: the press, the repeat delay, then the repeats (a terminal
  // tells them only by that shape).
  const auto start = SteadyClock::now() + repeatDelay;
  s.type(keys::left);
  const int repeats = static_cast<int>(std::lround(rate * holdSeconds));
  for (int i = 0; i < repeats; ++i) {
    pumpUntil(s, start + i * repeat);
    s.type(keys::left);
  }
  const auto released = start + repeats * repeat;
  pumpUntil(s, released);
  const int atRelease = playerColumn(s.screen());

  int lowest = atRelease;
  double turnMs = -1;
  const int presses = static_cast<int>(std::lround(rate * turnPressSeconds));
  int typed = 0;
  s.waitUntil(
      [&] {
        const auto now = SteadyClock::now();
        while (typed < presses && now >= released + typed * repeat) {
          s.type(keys::right);
          ++typed;
        }
        const int column = playerColumn(s.screen());
        if (column == 0 || turnMs >= 0) return now >= released + afterRelease;
        if (column < lowest) lowest = column;
        if (column > lowest) turnMs = msSince(released);
        return now >= released + afterRelease;
      },
      afterRelease + milliseconds(100));
  if (atRelease > 1) held.cellsAfterRelease = atRelease - lowest;
  if (turnMs >= 0) held.periodsToTurn = turnMs / framePeriodMs;
  finish(s);
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  if (tolvane::bench::hasFlag(argc, argv, "--floor")) floorProgram();
  const bool rows = tolvane::bench::hasFlag(argc, argv, "--rows");
  const std::string binary = tolvane::bench::programUnderTest(argc, argv, TOLVANE_BINARY);
  using tolvane::bench::printRow;

  if (tolvane::bench::hasFlag(argc, argv, "--compare")) {
    if (argc < 4) return std::fprintf(stderr, "usage: wait_bench --compare A B\n"), 2;
    // The games run in a directory of their own.
    const std::string a = std::filesystem::absolute(argv[argc - 2]), b = std::filesystem::absolute(argv[argc - 1]);
    // --keys-at R: keys at R a second on a timer instead of one a frame.
    const long keyRate = tolvane::bench::flagValue(argc, argv, "--keys-at", 0);
    const auto play = [&](const std::string& binary) {
      return tolvanePlay(binary, static_cast<double>(keyRate));
    };
    std::vector<double> ca, cb, wa, wb;
    for (int i = 0; i < 10; ++i) {
      const Rate ra = play(a), rb = play(b);
      ca.push_back(ra.cpuPercent), wa.push_back(ra.wakeupsPerSecond);
      cb.push_back(rb.cpuPercent), wb.push_back(rb.wakeupsPerSecond);
    }
    std::printf("A %s: CPU p50 %.3f %%, wake-ups p50 %.1f/s\n", a.c_str(), percentile(ca, 0.5), percentile(wa, 0.5));
    std::printf("B %s: CPU p50 %.3f %%, wake-ups p50 %.1f/s\n", b.c_str(), percentile(cb, 0.5), percentile(wb, 0.5));
    return 0;
  }
  const bool playOnly = tolvane::bench::hasFlag(argc, argv, "--play");
  const Idle idle = playOnly ? Idle{} : idleFigures(binary);

  Rate tolvane, peerPlay, floor, restingSum, resting;
  // The two games at the same key rates, in turns.
  struct SameKeys {
    double rate;
    Rate tolvane, peer;
  };
  std::vector<SameKeys> sameKeys;
  for (double rate : sameKeyRates) sameKeys.push_back({rate, {}, {}});
  int restingRuns = 0;
  bool peer = std::filesystem::exists(moonBuggy);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  for (int i = 0; i < playPairs; ++i) {
    tolvane.add(tolvanePlay(binary), 1.0 / playPairs);
    Rate p;
    if (peer) {
      p = moonBuggyPlay(jumpRate);
      if (p.cpuPercent < 0) peer = false;
      peerPlay.add(p, 1.0 / playPairs);
    }
    // At moon-buggy's own rate its play just measured is the peer's figure.
    for (SameKeys& k : sameKeys) {
      k.tolvane.add(tolvanePlay(binary, k.rate), 1.0 / playPairs);
      if (peer) k.peer.add(k.rate == jumpRate ? p : moonBuggyPlay(k.rate), 1.0 / playPairs);
    }
    floor.add(floorPlay(self), 1.0 / playPairs);
    if (const Rate r = tolvaneRestingPlay(binary); r.cpuPercent >= 0) {
      restingSum.add(r, 1);
      ++restingRuns;
    }
  }
  if (restingRuns > 0) resting.add(restingSum, 1.0 / restingRuns);
  else std::fprintf(stderr, "wait_bench: every resting game missed the chasers' rest\n");
  if (!peer) std::fprintf(stderr, "wait_bench: %s did not run; no ratio\n", moonBuggy);

  if (playOnly) {
    std::printf("%-13s %8s %10s %8s %11s\n", "program", "CPU %", "wake-ups/s", "rests/s", "us per rest");
    auto line = [](const char* name, const Rate& r) {
      std::printf("%-13s %8.3f %10.1f %8.1f %11.1f\n", name, r.cpuPercent, r.wakeupsPerSecond, r.restsPerSecond, r.cpuPerRestUs());
    };
    line("tolvane", tolvane);
    if (peer) line("moon-buggy", peerPlay);
    line("floor", floor);
    if (restingRuns > 0) line("resting", resting);
    for (const SameKeys& k : sameKeys) {
      char name[32];
      std::snprintf(name, sizeof name, "tolvane %g/s", k.rate);
      line(name, k.tolvane);
      std::snprintf(name, sizeof name, "moon-b. %g/s", k.rate);
      if (peer) line(name, k.peer);
    }
    return 0;
  }
  const Game game = wholeGame(binary);

  struct HeldRow {
    double rate, hold;
    Held held;
  };
  std::vector<HeldRow> heldRows;
  for (double rate : {20.0, 30.0, 40.0})
    for (double hold : {1.0, 4.0}) heldRows.push_back({rate, hold, heldKey(binary, rate, hold)});

  if (rows) {
    printRow("idle.title_cpu", idle.title.cpuPercent, "%", "<=0.02", "Waiting and pace: idle at the title screen, CPU");
    printRow("idle.title_wakeups", idle.title.wakeupsPerSecond, "/s", "<=2",
             "Waiting and pace: idle at the title screen, wake-ups a second");
    printRow("idle.error_cpu", idle.errorWait.cpuPercent, "%", "<=0.02", "Waiting and pace: idle in the error wait, CPU");
    printRow("idle.error_wakeups", idle.errorWait.wakeupsPerSecond, "/s", "<=2",
             "Waiting and pace: idle in the error wait, wake-ups a second");
    printRow("pace.play_cpu", tolvane.cpuPercent, "%", "<=0.3", "Waiting and pace: CPU per second of play, all threads");
    printRow("pace.play_wakeups", tolvane.wakeupsPerSecond, "/s", "", "Waiting and pace: wake-ups a second in play, all threads");
    printRow("pace.play_rests", tolvane.restsPerSecond, "/s", "", "Waiting and pace: rests a second in play (sleeps, not preemptions)");
    printRow("pace.play_cpu_per_rest", tolvane.cpuPerRestUs(), "us", "", "Waiting and pace: CPU per rest in play");
    if (peer) {
      printRow("pace.play_cpu_peer", peerPlay.cpuPercent, "%", "", "Waiting and pace: CPU per second of play, moon-buggy");
      printRow("pace.play_wakeups_peer", peerPlay.wakeupsPerSecond, "/s", "", "Waiting and pace: wake-ups a second in play, moon-buggy");
      printRow("pace.play_rests_peer", peerPlay.restsPerSecond, "/s", "", "Waiting and pace: rests a second in play, moon-buggy");
      printRow("pace.play_cpu_per_rest_peer", peerPlay.cpuPerRestUs(), "us", "", "Waiting and pace: CPU per rest in play, moon-buggy");
      // Not like for like: Tolvane takes a key every frame here, moon-buggy a jump every
      // 250 ms; the goal is on the rows below, where both get the same keys.
      printRow("pace.play_cpu_ratio", peerPlay.cpuPercent > 0 ? tolvane.cpuPercent / peerPlay.cpuPercent : 0, "x", "",
               "Waiting and pace: CPU of play, tolvane a key every frame / moon-buggy a jump every 250 ms (one run)");
      printRow("pace.play_cpu_per_rest_ratio", peerPlay.cpuPerRestUs() > 0 ? tolvane.cpuPerRestUs() / peerPlay.cpuPerRestUs() : 0,
               "x", "", "Waiting and pace: CPU per rest, tolvane / moon-buggy (one run)");
      for (const SameKeys& k : sameKeys) {
        char key[48], label[128];
        std::snprintf(key, sizeof key, "pace.keys_%g_cpu", k.rate);
        std::snprintf(label, sizeof label, "Waiting and pace: CPU per second of play, %g keys a second, tolvane", k.rate);
        printRow(key, k.tolvane.cpuPercent, "%", "", label);
        std::snprintf(key, sizeof key, "pace.keys_%g_cpu_peer", k.rate);
        std::snprintf(label, sizeof label, "Waiting and pace: CPU per second of play, %g keys a second, moon-buggy", k.rate);
        printRow(key, k.peer.cpuPercent, "%", "", label);
        std::snprintf(key, sizeof key, "pace.keys_%g_cpu_ratio", k.rate);
        std::snprintf(label, sizeof label, "Waiting and pace: CPU of play, %g keys a second to each, tolvane / moon-buggy (one run)", k.rate);
        printRow(key, k.peer.cpuPercent > 0 ? k.tolvane.cpuPercent / k.peer.cpuPercent : 0, "x", "<=1", label);
      }
    }
    if (restingRuns > 0) {
      printRow("pace.resting_cpu", resting.cpuPercent, "%", "",
               "Waiting and pace: CPU per second of play, chasers resting (no tune holds a frame)");
      printRow("pace.resting_wakeups", resting.wakeupsPerSecond, "/s", "", "Waiting and pace: wake-ups a second in that play");
      printRow("pace.resting_cpu_per_rest", resting.cpuPerRestUs(), "us", "", "Waiting and pace: CPU per rest in that play");
    }
    printRow("pace.floor_cpu", floor.cpuPercent, "%", "",
             "Waiting and pace: CPU of a program that only sleeps and writes a cell 30 times a second");
    printRow("pace.floor_wakeups", floor.wakeupsPerSecond, "/s", "",
             "Waiting and pace: wake-ups a second of that program");
    printRow("pace.floor_cpu_per_rest", floor.cpuPerRestUs(), "us", "", "Waiting and pace: CPU per rest of that program");
    printRow("pace.period_p50", game.periodP50, "ms", "<=34",
             "Waiting and pace: frame period p50, whole game, chasers active");
    printRow("pace.fps", game.framesPerSecond, "/s", ">=29", "Waiting and pace: frames a second, whole game");
    for (const HeldRow& h : heldRows) {
      char key[48], label[128];
      if (h.held.cellsAfterRelease >= 0) {
        std::snprintf(key, sizeof key, "held.%g_%g_cells", h.rate, h.hold);
        std::snprintf(label, sizeof label, "Waiting and pace: held %g/s for %g s, cells moved after the release", h.rate, h.hold);
        printRow(key, h.held.cellsAfterRelease, "cells", "<=2", label);
      }
      std::snprintf(key, sizeof key, "held.%g_%g_turn", h.rate, h.hold);
      // Time, in periods: the frames themselves cannot be told from the terminal (a frame that
      // changes nothing sends nothing); game_bench counts them on the virtual host.
      std::snprintf(label, sizeof label, "Waiting and pace: held %g/s for %g s, periods until the turn shows (tunes included)", h.rate, h.hold);
      printRow(key, h.held.periodsToTurn, "periods", "<=3", label);
    }
    return 0;
  }
  std::printf("Waiting and pace (%s)\n", binary.c_str());
  std::printf("%-56s %10s\n", "measure", "value");
  std::printf("%-56s %10.3f\n", "title screen: CPU, % of one core", idle.title.cpuPercent);
  std::printf("%-56s %10.2f\n", "title screen: wake-ups a second, whole process", idle.title.wakeupsPerSecond);
  std::printf("%-56s %10.3f\n", "error wait: CPU, % of one core", idle.errorWait.cpuPercent);
  std::printf("%-56s %10.2f\n", "error wait: wake-ups a second, whole process", idle.errorWait.wakeupsPerSecond);
  std::printf("%-56s %10.3f\n", "play: CPU, % of one core, tolvane", tolvane.cpuPercent);
  std::printf("%-56s %10.2f\n", "play: wake-ups a second, tolvane", tolvane.wakeupsPerSecond);
  std::printf("%-56s %10.1f\n", "play: CPU per rest, us, tolvane", tolvane.cpuPerRestUs());
  if (peer) std::printf("%-56s %10.3f\n", "play: CPU, % of one core, moon-buggy", peerPlay.cpuPercent);
  if (peer) std::printf("%-56s %10.2f\n", "play: wake-ups a second, moon-buggy", peerPlay.wakeupsPerSecond);
  if (peer) std::printf("%-56s %10.1f\n", "play: CPU per rest, us, moon-buggy", peerPlay.cpuPerRestUs());
  if (restingRuns > 0) std::printf("%-56s %10.3f\n", "play, chasers resting: CPU, % of one core", resting.cpuPercent);
  for (const SameKeys& k : sameKeys) {
    std::printf("play, %2g keys a second: CPU, %% of one core, tolvane %18.3f\n", k.rate, k.tolvane.cpuPercent);
    if (peer) std::printf("play, %2g keys a second: CPU, %% of one core, moon-buggy %15.3f\n", k.rate, k.peer.cpuPercent);
  }
  std::printf("%-56s %10.3f\n", "floor (sleep, write a cell, 30/s): CPU, % of one core", floor.cpuPercent);
  std::printf("%-56s %10.2f\n", "floor: wake-ups a second", floor.wakeupsPerSecond);
  std::printf("%-56s %10.2f\n", "whole game: frame period p50, ms", game.periodP50);
  std::printf("%-56s %10.2f\n", "whole game: frames a second", game.framesPerSecond);
  for (const HeldRow& h : heldRows)
    std::printf("held %2g/s for %g s: cells after release %5.1f, periods to turn %5.2f\n", h.rate, h.hold,
                h.held.cellsAfterRelease, h.held.periodsToTurn);
  return 0;
}
