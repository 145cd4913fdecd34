// A scripted game on the virtual host: a player who dodges (the one the game's tests use)
// plays a fixed number of frames, then breaks off. The virtual host is deterministic, so
// under callgrind (--collect-atstart=no) the instructions counted between the end of the
// first frame and the end of the last are the same in every run: the figure that does not
// drift. Natively it prints the frames and the CPU they took on the virtual host.
//   --rows        machine-readable rows only (see bench_rows.h)
//   --frames N    frames measured (default 600: twenty seconds of play, the rest window in)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_rows.h"
#include "game/game_machine.h"

using namespace tolvane;
using namespace tolvane::bench;
using namespace tolvane::testing;

namespace {

constexpr long defaultFrames = 600;
constexpr char scoreFile[] = "\"Ann\"\r\n99999\r\n";

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  const long measured = flagValue(argc, argv, "--frames", defaultFrames);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvane-game-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::ofstream(dir / "tolvscor.dat", std::ios::binary) << scoreFile;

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
