// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop window: what the cell renderer uploads per frame of the game's shape against
// the cells that changed (in process, the frames of the presenting benchmark); the CPU used
// per second of play by the built program in a window on a private X server against the
// same program in a pseudo-terminal, in turns within one run, the same keys to both; and the
// time from a key to the window's presented frame that shows the move. Prints one table.
//   window_bench [--rows] [--rounds N] [--latency] [--trials N] [--seed N] [BINARY]
//   --rows: machine-readable rows only; --latency: only the key to frame trials (N of them,
//   at moments drawn from the seed)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "game_frames.h"
#include "host/cells/cell_renderer.h"
#include "host/cells/cp437_font.h"
#include "process_cpu.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"
#include "support/x_display.h"

using namespace tolvane;
using namespace tolvane::bench;
using namespace tolvane::testing;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr long renderFrames = 20000;
constexpr double cpuRatioGoal = 1.5;
constexpr double framePeriodMs = 1000.0 / 30;
constexpr auto playSpan = std::chrono::milliseconds(3000);
constexpr auto keyInterval = std::chrono::microseconds(33333);  // a held key's pace
constexpr auto slowKeyInterval = std::chrono::microseconds(250000);  // 4 keys a second
constexpr auto hiddenSpan = std::chrono::milliseconds(3000);
constexpr int promptTrials = 14;
constexpr int latencyTrials = 20;
constexpr auto latencyRest = std::chrono::milliseconds(150);
constexpr auto moveLimit = std::chrono::milliseconds(1000);
constexpr auto startLimit = std::chrono::seconds(20);
constexpr int cellW = 9, cellH = 16;
constexpr int playerRow = 10, playerCol = 40;  // where the game puts the player
constexpr int timeRow = 22, timeColumn = 5, timeWidth = 7;  // where it shows the time played

double msSince(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

struct RenderFigures {
  double bytesPerFrame = 0, cellsPerFrame = 0, usPerFrame = 0;
};

RenderFigures measureRendering() {
  const auto frames = makeFrames(renderFrames);
  CellRenderer r(cellW);
  Screen before = screenOf(frames.front());
  r.draw(before, true);
  double bytes = 0, cells = 0, cpu = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const Screen now = screenOf(frames[i]);
    const double a = threadCpuSeconds();
    const auto& rects = r.draw(now, true);
    cpu += threadCpuSeconds() - a;
    for (const PixelRect& q : rects) bytes += static_cast<double>(q.w) * q.h * CellRenderer::bytesPerPixel;
    cells += changedCells(before, now);
    before = now;
  }
  const double n = static_cast<double>(frames.size() - 1);
  return {bytes / n, cells / n, 1e6 * cpu / n};
}

// Whether a cell of the window (at scale 1) shows the sun glyph.
bool showsGlyph(const Capture& c, int cellX, std::uint8_t code) {
  for (int y = 0; y < cellH; ++y)
    for (int x = 0; x < 8; ++x)
      if (c.lit(cellX * cellW + x, y) != (((cp437Font8x16[code][y] >> (7 - x)) & 1) != 0)) return false;
  return true;
}
bool showsSun(const Capture& c, int cellX) { return showsGlyph(c, cellX, 15); }

// One game in the window, from launch to the first frame of play (easy, so the trials last).
class WindowGame {
 public:
  WindowGame(XDisplay& x, const std::string& binary, const TempDir& dir) : x_(x) {
    PtyOptions o{.argv = {binary, "--window"}, .workDir = dir.path()};
    o.env["DISPLAY"] = x.name();
    o.unsetEnv.push_back("BLASTER");
    program_.emplace(o);
    const auto w = x.waitForWindow("Tolvane", startLimit);
    if (!w) throw std::runtime_error("no window");
    window_ = *w;
    x.focus(window_);
    // The title screen waits for a key: keep pressing until the prompt took one.
    const auto deadline = SteadyClock::now() + startLimit;
    x.keys({"space"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.keys({"1", "Return"});
    while (!sunAt(playerCol)) {
      if (SteadyClock::now() > deadline) throw std::runtime_error("no play in the window");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Then the first change of the time shown (a tenth of a second into play): play's
    // first frame may come sooner or later after the key that starts it (the 60-a-second
    // cap may hold it back behind the key's echo), and trials timed from it would fall at
    // other moments of the game's own frames; a frame of play is never held back.
    const auto timeCells = [&] {
      return x_.capture(window_, (timeColumn - 1) * cellW, (timeRow - 1) * cellH, timeWidth * cellW, cellH).pixels;
    };
    const auto first = timeCells();
    while (timeCells() == first) {
      if (SteadyClock::now() > deadline) throw std::runtime_error("no time shown in the window");
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  ~WindowGame() { end(); }

  pid_t pid() const { return program_->pid(); }
  void key(const char* name) { x_.keys({name}); }
  bool sunAt(int col) {
    const Capture c = x_.capture(window_, (col - 1) * cellW, (playerRow - 1) * cellH, cellW, cellH);
    return c.width == cellW && showsSun(c, 0);
  }
  void end() {
    if (!program_ || !program_->running()) return;
    x_.requestClose(window_);
    program_->waitExit(std::chrono::seconds(5));
  }

 private:
  XDisplay& x_;
  std::optional<PtySession> program_;
  unsigned long window_ = 0;
};

// The window at the difficulty prompt, its cursor blinking: wake-ups a second of the whole
// process, shown and then unmapped (as a window manager minimises it).
struct PromptWakeUps {
  double shown = 0, hidden = 0;
  std::vector<double> afterBlink;  // ms from a key typed right after a blink to its glyph
};
PromptWakeUps promptWakeUps(XDisplay& x, const std::string& binary, const TempDir& dir) {
  PtyOptions o{.argv = {binary, "--window"}, .workDir = dir.path()};
  o.env["DISPLAY"] = x.name();
  o.unsetEnv.push_back("BLASTER");
  PtySession program(o);
  const auto w = x.waitForWindow("Tolvane", startLimit);
  if (!w) throw std::runtime_error("no window");
  x.focus(*w);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  x.keys({"space"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string pid = std::to_string(program.pid());
  const auto rate = [&] {
    const long long from = cpuRuns(pid);
    std::this_thread::sleep_for(hiddenSpan);
    return static_cast<double>(cpuRuns(pid) - from) / std::chrono::duration<double>(hiddenSpan).count();
  };
  PromptWakeUps r;
  r.shown = rate();
  // The prompt's answer goes in row 1 after the prompt and the blank typed at the title.
  constexpr int answerCol = 21;
  const auto cell = [&](int col) { return x.capture(*w, (col - 1) * cellW, 0, cellW, cellH); };
  const auto underlined = [&] { return cell(answerCol).lit(0, cellH - 1); };
  for (int trial = 0; trial < promptTrials; ++trial) {
    const bool before = underlined();
    const auto limit = SteadyClock::now() + moveLimit;
    while (underlined() == before && SteadyClock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto pressed = SteadyClock::now();
    x.keys({"7"});
    bool shown = false;
    while (!(shown = showsGlyph(cell(answerCol), 0, '7')) && SteadyClock::now() - pressed < moveLimit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (shown) r.afterBlink.push_back(msSince(pressed));
    x.keys({"BackSpace"});
    while (showsGlyph(cell(answerCol), 0, '7') && SteadyClock::now() - pressed < 2 * moveLimit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  x.setMapped(*w, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.hidden = rate();
  x.setMapped(*w, true);
  x.requestClose(*w);
  program.waitExit(std::chrono::seconds(5));
  return r;
}

// The same game in a pseudo-terminal.
class TerminalGame {
 public:
  TerminalGame(const std::string& binary, const TempDir& dir) {
    PtyOptions o{.argv = {binary}, .workDir = dir.path()};
    o.unsetEnv.push_back("BLASTER");
    program_.emplace(o);
    program_->waitForText("Well I wonder what you have to do in this game");
    program_->type(" ");
    program_->waitForText("1)easy, 2)normal??");
    program_->type("1\r");
    program_->waitUntil([&] { return program_->cell(22, 11) != U' '; });
  }
  ~TerminalGame() {
    if (program_->running()) program_->signal(SIGTERM);
    program_->waitExit(std::chrono::seconds(5));
  }
  pid_t pid() const { return program_->pid(); }
  void key(const char* name) { program_->type(std::string(name) == "Right" ? keys::right : keys::left); }
  void pump(std::chrono::milliseconds span) { program_->pump(span); }

 private:
  std::optional<PtySession> program_;
};

// CPU percent of one core over the play span, a key every `interval`, right and left.
template <class Game, class Wait>
double playCpu(Game& game, Wait wait, std::chrono::microseconds interval) {
  const std::string pid = std::to_string(game.pid());
  const double from = cpuSeconds(pid);
  const auto start = SteadyClock::now();
  bool right = true;
  for (auto next = start; SteadyClock::now() - start < playSpan; next += interval) {
    game.key(right ? "Right" : "Left");
    right = !right;
    wait(next + interval);
  }
  const double seconds = msSince(start) / 1000.0;
  return 100.0 * (cpuSeconds(pid) - from) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  const int rounds = static_cast<int>(flagValue(argc, argv, "--rounds", 2));
  const bool latencyOnly = hasFlag(argc, argv, "--latency");
  const int trials = static_cast<int>(flagValue(argc, argv, "--trials", latencyTrials));
  const auto seed = static_cast<std::uint32_t>(flagValue(argc, argv, "--seed", 7));
  std::string binary = TOLVANE_BINARY;
  // The binary: the argument that is no flag nor a flag's value.
  const auto takesValue = [](std::string_view flag) { return flag == "--rounds" || flag == "--trials" || flag == "--seed"; };
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' && (i == 1 || !takesValue(argv[i - 1]))) binary = argv[i];

  const RenderFigures render = measureRendering();

  XDisplay x;
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  std::vector<double> windowCpu, terminalCpu, ratios, latencies, slowRatios;
  PromptWakeUps prompt;
  try {
    // In turns: the window, then the terminal, at 30 keys a second (a held key) and at 4.
    for (int round = 0; round < rounds && !latencyOnly; ++round) {
      for (const auto interval : {keyInterval, slowKeyInterval}) {
        double w, t;
        {
          WindowGame game(x, binary, dir);
          w = playCpu(game, [](SteadyClock::time_point until) { std::this_thread::sleep_until(until); }, interval);
        }
        {
          TerminalGame game(binary, dir);
          t = playCpu(
              game,
              [&](SteadyClock::time_point until) {
                game.pump(std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()));
              },
              interval);
        }
        if (interval == keyInterval) {
          windowCpu.push_back(w);
          terminalCpu.push_back(t);
          ratios.push_back(t > 0 ? w / t : 0);
        } else {
          slowRatios.push_back(t > 0 ? w / t : 0);
        }
      }
    }
    if (!latencyOnly) prompt = promptWakeUps(x, binary, dir);

    // Key to presented frame: the player steps between columns 40 and 41 at random moments
    // of the frame; a catch starts a new game.
    std::mt19937 random(seed);
    std::optional<WindowGame> game;
    int at = playerCol;
    for (int trial = 0; trial < trials; ++trial) {
      if (!game) {
        game.emplace(x, binary, dir);
        at = playerCol;
      }
      std::this_thread::sleep_for(latencyRest + std::chrono::microseconds(random() % 33333));
      const int to = at == playerCol ? playerCol + 1 : playerCol;
      const auto pressed = SteadyClock::now();
      game->key(to > at ? "Right" : "Left");
      bool moved = false;
      // A look at one cell costs the X server little; a short rest between looks keeps
      // the server free for the window's own updates.
      while (!(moved = game->sunAt(to)) && SteadyClock::now() - pressed < moveLimit)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (moved) {
        latencies.push_back(msSince(pressed));
        at = to;
      } else {
        game.reset();  // caught (or the sun stands elsewhere): a fresh game
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_bench: %s\n", e.what());
    return 1;
  }

  const double wCpu = median(windowCpu), tCpu = median(terminalCpu), ratio = median(ratios);
  const double bytesPerCell = render.cellsPerFrame > 0 ? render.bytesPerFrame / render.cellsPerFrame : 0;
  char goal[32];
  if (rows) {
    printRow("window.upload_per_frame", render.bytesPerFrame, "B", "", "Window: bytes of pixels uploaded per frame");
    printRow("window.cells_per_frame", render.cellsPerFrame, "cells", "", "Window: cells changed per frame");
    std::snprintf(goal, sizeof goal, "<=%d", cellW * cellH * CellRenderer::bytesPerPixel);
    printRow("window.upload_per_cell", bytesPerCell, "B", goal, "Window: bytes uploaded per changed cell");
    printRow("window.draw_cpu", render.usPerFrame, "us", "", "Window: CPU to draw a frame's changed cells");
    printRow("window.play_cpu", wCpu, "%", "", "Window: CPU per second of play, in the window");
    printRow("window.play_cpu_terminal", tCpu, "%", "", "Window: CPU per second of play, in the terminal");
    std::snprintf(goal, sizeof goal, "<=%g", cpuRatioGoal);
    printRow("window.play_cpu_ratio", ratio, "x", goal, "Window: CPU, window / terminal (one run), 30 keys a second");
    printRow("window.play_cpu_ratio_4keys", median(slowRatios), "x", goal,
             "Window: CPU, window / terminal (one run), 4 keys a second");
    printRow("window.prompt_wakeups", prompt.shown, "/s", "", "Window: wake-ups a second at a prompt (the blink)");
    printRow("window.prompt_wakeups_hidden", prompt.hidden, "/s", "<=0.5",
             "Window: wake-ups a second at a prompt, minimised");
    printRow("window.prompt_key_after_blink_max",
             prompt.afterBlink.empty() ? 0 : *std::max_element(prompt.afterBlink.begin(), prompt.afterBlink.end()), "ms",
             "", "Window: key at a prompt right after a blink to its glyph, worst");
    std::snprintf(goal, sizeof goal, "<=%.2f", framePeriodMs);
    printRow("window.key_p50", percentile(latencies, 0.5), "ms", goal, "Window: key to presented frame p50");
    printRow("window.key_max", latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()), "ms",
             "", "Window: key to presented frame, worst");
    return 0;
  }
  if (latencyOnly) {  // each trial, in order, for pooling runs of other seeds
    std::printf("key to presented frame, ms, each:");
    for (double ms : latencies) std::printf(" %.1f", ms);
    std::printf("\n");
  }
  std::printf("Window benchmark (%s), %d rounds, %zu key trials\n", binary.c_str(), rounds, latencies.size());
  std::printf("%-52s %12s\n", "measure", "value");
  std::printf("%-52s %12.0f\n", "bytes of pixels uploaded per frame", render.bytesPerFrame);
  std::printf("%-52s %12.2f\n", "cells changed per frame", render.cellsPerFrame);
  std::printf("%-52s %12.1f\n", "bytes uploaded per changed cell (one cell: 576)", bytesPerCell);
  std::printf("%-52s %12.2f\n", "CPU to draw a frame, us", render.usPerFrame);
  std::printf("%-52s %12.2f\n", "CPU per second of play in the window, %", wCpu);
  std::printf("%-52s %12.2f\n", "CPU per second of play in the terminal, %", tCpu);
  std::printf("%-52s %12.2f\n", "window / terminal, 30 keys a second", ratio);
  std::printf("%-52s %12.2f\n", "window / terminal, 4 keys a second", median(slowRatios));
  std::printf("%-52s %12.1f\n", "wake-ups a second at a prompt", prompt.shown);
  std::printf("%-52s %12.1f\n", "wake-ups a second at a prompt, minimised", prompt.hidden);
  std::printf("%-52s %12.1f\n", "key at a prompt after a blink, p50, ms", percentile(prompt.afterBlink, 0.5));
  std::printf("%-52s %12.1f\n", "key at a prompt after a blink, worst, ms",
              prompt.afterBlink.empty() ? 0 : *std::max_element(prompt.afterBlink.begin(), prompt.afterBlink.end()));
  std::printf("%-52s %12.1f\n", "key to presented frame p50, ms", percentile(latencies, 0.5));
  std::printf("%-52s %12.1f\n", "key to presented frame worst, ms",
              latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}
