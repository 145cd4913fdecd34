// SPDX-License-Identifier: GPL-2.0-or-later
// Presenting frames of the game's shape: a cleared screen, five figures and the time
// display, each frame after one that differs only in those cells. The same frame sequence
// goes through the terminal display and through ncurses (newterm on a pipe, an 80x25
// xterm-256color, mvaddch and refresh), frame by frame in one run, each writing into a pipe
// of its own. Prints the bytes written per changed cell and the CPU time per presentation
// of both, and their ratios.
//   --rows        machine-readable rows only (see bench_rows.h)
//   --frames N    frames to present (default 20000)
//   --count WHO   under callgrind, count the presentations of WHO (tolvane or ncurses)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "game_frames.h"
#include "host/terminal/terminal_display.h"

// Last: its macros (erase, clear, move...) must not reach the headers above.
#include <curses.h>

namespace {

using namespace tolvane;
using namespace tolvane::bench;

constexpr long defaultFrames = 20000;
constexpr const char* playerUtf8 = "\u263C";  // code 15 in code page 437
constexpr int overheadSamples = 2000;
constexpr int mine = 0, curses = 1;  // index of the two presenters

struct Pipe {
  Pipe() {
    if (::pipe(fd) != 0) std::perror("pipe"), std::exit(1);
    ::fcntl(fd[0], F_SETFL, O_NONBLOCK);
  }
  // Reads what waits in the pipe; returns its length.
  long drain() const {
    static char buffer[1 << 16];
    long total = 0;
    for (ssize_t n; (n = ::read(fd[0], buffer, sizeof buffer)) > 0;) total += n;
    return total;
  }
  int fd[2];
};

class PipePort : public TerminalPort {
 public:
  explicit PipePort(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) std::perror("write"), std::exit(1);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  TerminalSize size() override { return {}; }

 private:
  int fd_;
};

// ncurses as a terminal program would set it up for this game: no echo, cursor hidden and
// left where the update ends, no typeahead check (its input is /dev/null).
class CursesPeer {
 public:
  explicit CursesPeer(int outFd) {
    ::setenv("LINES", "25", 1);
    ::setenv("COLUMNS", "80", 1);
    out_ = ::fdopen(outFd, "w");
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm("xterm-256color", out_, in_);
    if (!screen_) std::fprintf(stderr, "newterm failed\n"), std::exit(1);
    set_term(screen_);
    typeahead(-1);
    noecho();
    curs_set(0);
    leaveok(stdscr, TRUE);
  }
  ~CursesPeer() {
    endwin();
    delscreen(screen_);
    std::fclose(in_);
  }
  void draw(const Frame& f) {
    erase();
    mvaddstr(timeRow - 1, timeCol - 1, f.time);
    for (int i = 0; i < figures; ++i) {
      if (i == 0) mvaddstr(f.row[i] - 1, f.col[i] - 1, playerUtf8);
      else mvaddch(f.row[i] - 1, f.col[i] - 1, static_cast<chtype>('0' + i));
    }
  }
  void present() { refresh(); }

 private:
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
};

// The cost of one pair of CPU-clock readings, taken off every measurement.
double timerOverhead() {
  std::vector<double> v;
  for (int i = 0; i < overheadSamples; ++i) {
    const double a = threadCpuSeconds();
    v.push_back(threadCpuSeconds() - a);
  }
  return median(v);
}

struct Tally {
  long presentations = 0;
  long bytes[2] = {0, 0};
  double cpu[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  const long frameCount = flagValue(argc, argv, "--frames", defaultFrames);
  const std::string counted = flagText(argc, argv, "--count", "");
  std::setlocale(LC_ALL, "C.UTF-8");  // ncurses writes the player's glyph as UTF-8

  Pipe pipes[2];
  PipePort port(pipes[mine].fd[1]);
  TerminalDisplay display(port);
  CursesPeer peer(pipes[curses].fd[1]);
  const double overhead = timerOverhead();
  const int countedWho = counted == "tolvane" ? mine : counted == "ncurses" ? curses : -1;

  // The first presentation draws everything and is not counted.
  const std::vector<Frame> frames = makeFrames(frameCount + 1);
  Screen previous = screenOf(frames[0]);
  display.present(previous, true);
  peer.draw(frames[0]);
  peer.present();
  pipes[mine].drain();
  pipes[curses].drain();

  std::map<int, Tally> byChanged;
  for (long n = 1; n <= frameCount; ++n) {
    const Screen screen = screenOf(frames[static_cast<std::size_t>(n)]);
    peer.draw(frames[static_cast<std::size_t>(n)]);
    Tally& t = byChanged[changedCells(screen, previous)];
    ++t.presentations;
    // Taken in turns, so neither always runs with the other's traces in the caches.
    for (int k = 0; k < 2; ++k) {
      const int who = (n + k) % 2;
      if (who == countedWho) CALLGRIND_TOGGLE_COLLECT;
      const double start = threadCpuSeconds();
      if (who == mine) display.present(screen, true);
      else peer.present();
      t.cpu[who] += threadCpuSeconds() - start - overhead;
      if (who == countedWho) CALLGRIND_TOGGLE_COLLECT;
      t.bytes[who] += pipes[who].drain();
    }
    previous = screen;
  }

  Tally all;
  long changedTotal = 0;
  for (const auto& [changed, t] : byChanged) {
    all.presentations += t.presentations;
    changedTotal += static_cast<long>(changed) * t.presentations;
    for (int who : {mine, curses}) all.bytes[who] += t.bytes[who], all.cpu[who] += t.cpu[who];
  }
  const double perCell[2] = {static_cast<double>(all.bytes[mine]) / static_cast<double>(changedTotal),
                             static_cast<double>(all.bytes[curses]) / static_cast<double>(changedTotal)};
  const double usPer[2] = {all.cpu[mine] * 1e6 / static_cast<double>(all.presentations),
                           all.cpu[curses] * 1e6 / static_cast<double>(all.presentations)};

  if (rows) {
    printRow("present.bytes_per_cell", perCell[mine], "B", "", "Presenting a frame: bytes per changed cell, tolvane");
    printRow("present.bytes_per_cell.ncurses", perCell[curses], "B", "", "Presenting a frame: bytes per changed cell, ncurses");
    printRow("present.bytes_ratio", perCell[mine] / perCell[curses], "x", "<=1",
             "Presenting a frame: bytes, tolvane / ncurses (one run)");
    printRow("present.cpu_us", usPer[mine], "us", "", "Presenting a frame: CPU per presentation, tolvane");
    printRow("present.cpu_us.ncurses", usPer[curses], "us", "", "Presenting a frame: CPU per presentation, ncurses");
    printRow("present.cpu_ratio", usPer[mine] / usPer[curses], "x", "<=1", "Presenting a frame: CPU, tolvane / ncurses (one run)");
    return 0;
  }

  std::printf("present_bench: a game frame presented after one differing only in its figures,\n"
              "through the terminal display and through ncurses (80x25 xterm-256color, into a pipe)\n");
  std::printf("%8s %8s %12s %12s %12s %12s\n", "changed", "frames", "B/cell", "B/cell", "CPU us",
              "CPU us");
  std::printf("%8s %8s %12s %12s %12s %12s\n", "cells", "", "tolvane", "ncurses", "tolvane", "ncurses");
  auto line = [](const char* label, long presentations, double changed, const Tally& t) {
    const double n = static_cast<double>(presentations);
    std::printf("%8s %8ld %12.2f %12.2f %12.2f %12.2f\n", label, presentations,
                changed > 0 ? static_cast<double>(t.bytes[mine]) / (n * changed) : 0.0,
                changed > 0 ? static_cast<double>(t.bytes[curses]) / (n * changed) : 0.0,
                t.cpu[mine] * 1e6 / n, t.cpu[curses] * 1e6 / n);
  };
  for (const auto& [changed, t] : byChanged)
    line(std::to_string(changed).c_str(), t.presentations, changed, t);
  line("all", all.presentations,
       static_cast<double>(changedTotal) / static_cast<double>(all.presentations), all);
  std::printf("ratio tolvane / ncurses: bytes %.3f, CPU %.3f\n", perCell[mine] / perCell[curses],
              usPer[mine] / usPer[curses]);
  return 0;
}
