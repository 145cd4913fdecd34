// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted game of the built program in a pseudo-terminal, read back by a terminal
// emulator: CPU used per second of play (goal under 2% of one core), bytes written per frame
// against the cells that changed, the frame period and its jitter (goal: p99 within 5 ms of
// the period in frames without sound), key-to-screen latency (with the chasers active, and
// in a second game while they rest), and the time from launch to the first screen. Prints
// one table.
//   play_bench [--rows] [BINARY]   --rows: machine-readable rows only (see bench_rows.h)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "host/terminal/cp437.h"
#include "pty_game.h"
#include "process_cpu.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

using namespace tolvane::testing;
using tolvane::bench::find;
using tolvane::bench::finish;
using tolvane::bench::fleeingStep;
using tolvane::bench::percentile;
using tolvane::bench::Place;
using tolvane::bench::playerGlyph;
using tolvane::bench::Step;
using tolvane::bench::cpuSeconds;
using tolvane::bench::taskCpuSeconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double framePeriodMs = 1000.0 / 30;
constexpr double cpuGoalPercent = 0.3;
// The key is read once a frame, so half a period is what a key waits on average.
constexpr double keyGoalMs = 17;
constexpr double jitterGoalMs = 5.0;
constexpr double firstScreenGoalMs = 100;  // feels immediate
constexpr auto playSpan = std::chrono::milliseconds(3000);
// Keys typed ahead of the frames in play: enough for the frames that catch up after the
// chasers' tunes, which follow each other at once.
constexpr int keysAhead = 8;
constexpr int latencyTrials = 20;
constexpr auto latencyRest = std::chrono::milliseconds(150);
constexpr auto settleSpan = std::chrono::milliseconds(250);  // longer than a tune's frame
constexpr auto settleLimit = std::chrono::seconds(2);
constexpr auto settleStep = std::chrono::milliseconds(5);
constexpr double restTrialsFrom = 10.3, restTrialsUntil = 14.8;  // the chasers rest in 10..15

double msSince(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// Frames whose chasers sound, from the game's fixed random sequence: chaser 1 below 0.1,
// chaser 2 below 0.2 (no dash and no chaser-3 row in these first seconds).
std::vector<bool> soundingFrames(int frames) {
  std::vector<bool> sounding(static_cast<std::size_t>(frames) + 1);
  std::uint32_t state = 327680;
  auto draw = [&] {
    state = (state * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<float>(state) / 16777216.0f;
  };
  for (int f = 1; f <= frames; ++f) {
    const bool one = draw() < 0.1f, two = draw() < 0.2f;
    draw();
    sounding[static_cast<std::size_t>(f)] = one || two;
  }
  return sounding;
}

// Key to screen while the chasers rest (the time survived strictly between 10 and 15 s): no
// chaser's sound holds a frame then, so this is what the frames' pace itself costs a key.
// A game of its own, dodged through to the rest window; then one arrow at a time, Right and
// Left in turn, at ever other moments of the period.
std::vector<double> restingLatencies(const PtyOptions& options) {
  std::vector<double> latencies;
  PtySession s(options);
  if (!s.waitForText("Well I wonder what you have to do in this game")) return latencies;
  s.type("1");
  if (!s.waitForText("1)easy, 2)normal?? 1")) return latencies;
  s.type("\r");
  double lastSeen = 0;
  const auto inRest = [&] {
    const double e = tolvane::bench::shownElapsed(s.screen());
    if (e > 0) lastSeen = e;
    return e > restTrialsFrom && e < restTrialsUntil;
  };
  // Round the upper field, away from the chasers, a step a frame, until they rest.
  if (!tolvane::bench::dodgeUntil(s, inRest))
    return std::fprintf(stderr, "play_bench: caught at %.1f s, before the rest window\n", lastSeen), latencies;
  bool right = true;
  for (int i = 0; i < latencyTrials && inRest(); ++i, right = !right) {
    s.pump(latencyRest + std::chrono::milliseconds(i * 7 % 33));
    const Place from = find(s.screen(), playerGlyph);
    const Place to{from.row, from.col + (right ? 1 : -1)};
    const auto pressed = SteadyClock::now();
    s.type(right ? keys::right : keys::left);
    if (s.waitUntil([&] { return find(s.screen(), playerGlyph) == to; }, std::chrono::milliseconds(500)) && inRest())
      latencies.push_back(msSince(pressed));
  }
  finish(s);
  return latencies;
}

std::vector<char32_t> cells(const VirtualTerminal& t) {
  std::vector<char32_t> c;
  for (int r = 1; r <= 25; ++r)
    for (int col = 1; col <= 80; ++col) c.push_back(t.cell(r, col));
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = tolvane::bench::hasFlag(argc, argv, "--rows");
  const std::string binary = tolvane::bench::programUnderTest(argc, argv, TOLVANE_BINARY);
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtyOptions options{.argv = {binary}, .workDir = dir.path()};
  options.unsetEnv.push_back("BLASTER");

  const auto launched = SteadyClock::now();
  PtySession s(options);
  if (!s.waitForText("High score is held by")) return std::fprintf(stderr, "no first screen\n"), 1;
  const double firstScreenMs = msSince(launched);
  s.waitForText("Well I wonder what you have to do in this game");
  s.type("1");
  s.waitForText("1)easy, 2)normal?? 1");

  // Play: a key for every frame moves the player every frame, so every frame writes the
  // player's glyph once; the times the glyph comes are the frames'. A few keys wait ahead,
  // so also a frame that follows a late one at once finds its key; the keys go round a
  // small square (right, down, left, up), so no key follows itself (it would be merged as
  // a held key's repeat) and frames read together never cancel out on the screen.
  struct Chunk {
    std::size_t bytes;
    int changed;
  };
  std::vector<Chunk> chunks;
  std::vector<double> frameMs;
  std::size_t seenBytes = s.output().size(), scanned = seenBytes;
  std::vector<char32_t> before = cells(s.screen());
  const std::string_view square[] = {keys::right, keys::down, keys::left, keys::up};
  std::size_t nextKey = 0;
  auto typeNext = [&] { s.type(square[nextKey++ % 4]); };
  s.type("\r");
  for (int i = 0; i < keysAhead; ++i) typeNext();
  const auto playStart = SteadyClock::now();
  s.waitUntil([&] { return s.cell(22, 11) != U' '; });
  const std::string pid = std::to_string(s.pid());
  const std::string mainThread = pid + "/task/" + pid;
  const double cpuStart = cpuSeconds(pid), mainStart = taskCpuSeconds(mainThread);
  const auto cpuFrom = SteadyClock::now();
  const std::string glyph = tolvane::utf8Encode(playerGlyph);
  s.waitUntil(
      [&] {
        const std::string& out = s.output();
        for (std::size_t at; (at = out.find(glyph, scanned)) != std::string::npos;) {
          frameMs.push_back(msSince(playStart));
          scanned = at + glyph.size();
          typeNext();
        }
        if (out.size() > scanned + glyph.size()) scanned = out.size() - glyph.size();
        if (out.size() != seenBytes) {
          const std::vector<char32_t> now = cells(s.screen());
          int changed = 0;
          for (std::size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i];
          if (changed > 0) chunks.push_back({out.size() - seenBytes, changed});
          seenBytes = out.size();
          before = now;
        }
        return SteadyClock::now() - cpuFrom >= playSpan || s.screen().contains("CRASH!");
      },
      playSpan + std::chrono::seconds(1));
  const double playSeconds = msSince(cpuFrom) / 1000.0;
  const double cpuPercent = 100.0 * (cpuSeconds(pid) - cpuStart) / playSeconds;
  const double mainPercent = 100.0 * (taskCpuSeconds(mainThread) - mainStart) / playSeconds;

  // Key-to-screen latency: one arrow at a time, measured to the frame that shows the move.
  // The play's keys still waiting in the type-ahead buffer are played out first.
  // (The player must stand still throughout: left and right keys can bring it back.)
  Place was = find(s.screen(), playerGlyph);
  for (auto settle = SteadyClock::now() + settleLimit, still = SteadyClock::now();
       SteadyClock::now() < settle && SteadyClock::now() - still < settleSpan;) {
    s.pump(settleStep);
    if (const Place now = find(s.screen(), playerGlyph); !(now == was)) was = now, still = SteadyClock::now();
  }
  std::vector<double> latencies;
  for (int i = 0; i < latencyTrials && !s.screen().contains("CRASH!"); ++i) {
    s.pump(latencyRest);
    const Place from = find(s.screen(), playerGlyph);
    const Step step = fleeingStep(s.screen(), from);
    const Place to{from.row + step.rows, from.col + step.cols};
    const auto pressed = SteadyClock::now();
    s.type(step.key);
    if (s.waitUntil([&] { return find(s.screen(), playerGlyph) == to; }, std::chrono::milliseconds(500)))
      latencies.push_back(msSince(pressed));
  }
  const bool caughtEarly = s.screen().contains("CRASH!");
  finish(s);

  // frameMs[k - 1] is frame k's picture; the gap after it is frame k's length.
  const std::vector<bool> sounding = soundingFrames(static_cast<int>(frameMs.size()) + 1);
  std::vector<double> periods, quietPeriods;
  for (std::size_t k = 1; k < frameMs.size(); ++k) {
    const double gap = frameMs[k] - frameMs[k - 1];
    periods.push_back(gap);
    if (!sounding[k]) quietPeriods.push_back(gap);
  }
  std::size_t bytes = 0;
  long changedCells = 0;
  for (const Chunk& c : chunks) bytes += c.bytes, changedCells += c.changed;
  const double frames = std::max<double>(1, static_cast<double>(frameMs.size()));
  const double quietP99 = percentile(quietPeriods, 0.99);

  const double latencyP50 = percentile(latencies, 0.5);
  const std::vector<double> resting = restingLatencies(options);
  const double restingP50 = percentile(resting, 0.5);
  const double worstLatency =
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  if (rows) {
    using tolvane::bench::printRow;
    char goal[32];
    std::snprintf(goal, sizeof goal, "<=%g", cpuGoalPercent);
    printRow("play.cpu", cpuPercent, "%", goal, "Playing: CPU per second of play, all threads");
    printRow("play.cpu_main", mainPercent, "%", "", "Playing: CPU per second of play, the game's thread");
    printRow("play.bytes_per_cell",
             changedCells ? static_cast<double>(bytes) / static_cast<double>(changedCells) : 0.0, "B", "",
             "Playing: bytes written per changed cell");
    printRow("play.period_p50", percentile(periods, 0.5), "ms", "",
             "Playing: frame period p50, all frames (tick 33.3 ms)");
    printRow("play.period_p99", percentile(periods, 0.99), "ms", "",
             "Playing: frame period p99, all frames (tunes lengthen some)");
    printRow("play.quiet_p50", percentile(quietPeriods, 0.5), "ms", "",
             "Playing: frame period p50, frames without sound");
    std::snprintf(goal, sizeof goal, "<=%.2f", framePeriodMs + jitterGoalMs);
    printRow("play.quiet_p99", quietP99, "ms", goal, "Playing: frame period p99, frames without sound");
    std::snprintf(goal, sizeof goal, "<=%g", keyGoalMs);
    printRow("play.key_p50", latencyP50, "ms", goal, "Playing: key to screen p50, chasers active (their tunes hold frames)");
    printRow("play.key_max", worstLatency, "ms", "", "Playing: key to screen, worst (tunes lengthen frames)");
    // No row without trials: an empty sample must not pass for a goal met.
    if (!resting.empty()) {
      printRow("play.key_rest_p50", restingP50, "ms", goal, "Playing: key to screen p50, chasers resting (no tune)");
      printRow("play.key_rest_p99", percentile(resting, 0.99), "ms", "<=34",
               "Playing: key to screen p99, chasers resting (within the 30-frame pace)");
    }
    std::snprintf(goal, sizeof goal, "<%g", firstScreenGoalMs);
    printRow("startup.first_screen", firstScreenMs, "ms", goal, "Start-up: launch to the first screen");
    if (caughtEarly) std::fprintf(stderr, "play_bench: caught before the latency trials ended (%zu trials, %.1f s of play)\n", latencies.size(), playSeconds);
    return 0;
  }
  std::printf("Play benchmark (%s)%s\n", binary.c_str(), caughtEarly ? "  [caught early]" : "");
  std::printf("%-44s %12s %10s\n", "measure", "value", "goal");
  std::printf("%-44s %12.1f %10s\n", "launch to first screen, ms", firstScreenMs, "");
  std::printf("%-44s %12.2f %10s\n", "CPU per second of play, % of one core", cpuPercent,
              cpuPercent <= cpuGoalPercent ? "met" : "MISSED");
  std::printf("%-44s %12.2f %10s\n", "  of which the game's own thread, %", mainPercent, "");
  std::printf("%-44s %12.2f %10s\n", "  of which sound, keys and the rest, %", cpuPercent - mainPercent, "");
  std::printf("%-44s %12.0f %10s\n", "frames presented", frames, "");
  std::printf("%-44s %12.1f %10s\n", "bytes written per frame", static_cast<double>(bytes) / frames, "");
  std::printf("%-44s %12.1f %10s\n", "cells changed per frame", static_cast<double>(changedCells) / frames, "");
  std::printf("%-44s %12.1f %10s\n", "bytes per changed cell",
              changedCells ? static_cast<double>(bytes) / static_cast<double>(changedCells) : 0.0, "");
  std::printf("%-44s %12.1f %10s\n", "frame period p50, ms (all frames)", percentile(periods, 0.5), "");
  std::printf("%-44s %12.1f %10s\n", "frame period p99, ms (all frames)", percentile(periods, 0.99), "");
  std::printf("%-44s %12.1f %10s\n", "frame period p50, ms (frames without sound)",
              percentile(quietPeriods, 0.5), "");
  std::printf("%-44s %12.1f %10s\n", "frame period p99, ms (frames without sound)", quietP99,
              quietP99 <= framePeriodMs + jitterGoalMs ? "met" : "MISSED");
  std::printf("%-44s %12.1f %10s\n", "key to screen p50, ms", latencyP50,
              latencyP50 <= keyGoalMs ? "met" : "MISSED");
  // A key that comes while the chasers' tunes hold a frame waits for that longer frame.
  std::printf("%-44s %12.1f %10s\n", "key to screen max, ms (tunes lengthen frames)",
              worstLatency, "");
  if (resting.empty())
    std::printf("%-44s %12s %10s\n", "key to screen p50, ms, chasers resting", "-", "no trials");
  else
    std::printf("%-44s %12.1f %10s\n", "key to screen p50, ms, chasers resting", restingP50,
                restingP50 <= keyGoalMs ? "met" : "MISSED");
  std::printf("%-44s %12zu %10s\n", "  trials in the rest window", resting.size(), "");
  return 0;
}
