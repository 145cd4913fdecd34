// Presenting frames of the game's shape: a cleared screen, five figures and the time
// display, each frame after one that differs only in those cells. Prints the bytes written
// per presentation against the count of changed cells, and the CPU time per presentation.
#include <time.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "host/terminal/terminal_display.h"

namespace {

using namespace tolvane;

constexpr int framesPerRun = 20000;
constexpr int fieldRows = 20;
constexpr int timeRow = 22, timeCol = 5;
constexpr int figures = 5;
constexpr std::uint8_t playerCode = 15;

struct CountingPort : TerminalPort {
  void write(std::string_view bytes) override { last = bytes.size(); }
  TerminalSize size() override { return {}; }
  std::size_t last = 0;
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct Row {
  long presentations = 0;
  long bytes = 0;
  double cpu = 0;
};

}  // namespace

int main() {
  CountingPort port;
  TerminalDisplay display(port);
  std::mt19937 random(1);
  int row[figures], col[figures];
  for (int i = 0; i < figures; ++i) {
    row[i] = 1 + static_cast<int>(random() % fieldRows);
    col[i] = 1 + static_cast<int>(random() % screenCols);
  }
  Screen previous, screen;
  display.present(previous, true);

  std::map<int, Row> byChanged;
  double elapsed = 0;
  for (int frame = 0; frame < framesPerRun; ++frame) {
    // The frame: clear, the time through "#####.#", the five figures (some moved).
    screen = Screen{};
    elapsed += 0.1;
    char time[16];
    std::snprintf(time, sizeof time, "%7.1f", elapsed);
    for (int i = 0; time[i]; ++i) screen.at(timeRow, timeCol + i).code = static_cast<std::uint8_t>(time[i]);
    const int moving = static_cast<int>(random() % (figures + 1));
    for (int i = 0; i < moving; ++i) {
      const int step = (i == 3 && random() % 8 == 0) ? 10 : 1;  // the dash of the fourth
      switch (random() % 4) {
        case 0: row[i] = std::max(1, row[i] - 1); break;
        case 1: row[i] = std::min(fieldRows, row[i] + 1); break;
        case 2: col[i] = std::max(1, col[i] - step); break;
        default: col[i] = std::min(screenCols, col[i] + step); break;
      }
    }
    for (int i = 0; i < figures; ++i)
      screen.at(row[i], col[i]).code = i == 0 ? playerCode : static_cast<std::uint8_t>('0' + i);

    int changed = 0;
    for (std::size_t c = 0; c < screen.cells.size(); ++c) changed += screen.cells[c] != previous.cells[c];
    port.last = 0;
    const double start = cpuSeconds();
    display.present(screen, true);
    const double cpu = cpuSeconds() - start;
    Row& r = byChanged[changed];
    ++r.presentations;
    r.bytes += static_cast<long>(port.last);
    r.cpu += cpu;
    previous = screen;
  }

  std::printf("present_bench: a game frame presented after one differing only in its figures\n");
  std::printf("%14s %14s %16s %16s %14s\n", "changed cells", "presentations", "bytes/present",
              "bytes/changed", "CPU us/present");
  long totalBytes = 0, totalChanged = 0, total = 0;
  double totalCpu = 0;
  for (const auto& [changed, r] : byChanged) {
    std::printf("%14d %14ld %16.1f %16.2f %14.2f\n", changed, r.presentations,
                static_cast<double>(r.bytes) / r.presentations,
                changed ? static_cast<double>(r.bytes) / (r.presentations * changed) : 0.0,
                r.cpu * 1e6 / r.presentations);
    totalBytes += r.bytes;
    totalChanged += static_cast<long>(changed) * r.presentations;
    total += r.presentations;
    totalCpu += r.cpu;
  }
  std::printf("%14s %14ld %16.1f %16.2f %14.2f\n", "all", total,
              static_cast<double>(totalBytes) / total,
              static_cast<double>(totalBytes) / totalChanged, totalCpu * 1e6 / total);
  return 0;
}
