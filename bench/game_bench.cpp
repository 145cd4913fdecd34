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
#include <algorithm>
#include <chrono>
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
