// SPDX-License-Identifier: GPL-2.0-or-later
// What the start of a terminal game costs, beside moon-buggy (Debian's real-time terminal
// game) started the same way in turns: the time from launch to the title screen, the
// resident memory at the title (VmRSS) and the shared libraries mapped then. Tolvane is
// started as a terminal game without sound (no device to be found, so SDL is never loaded)
// and, apart, with a sound device (SDL's dummy driver), which loads SDL at the start.
//   start_bench [--rows] [--rounds N] [BINARY]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

using namespace tolvane::testing;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr char moonBuggy[] = "/usr/games/moon-buggy";

struct Start {
  double ms = -1;     // launch to the title
  double rssKb = -1;  // at the title
  double libraries = -1;
};

double statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return -1;
}

double mappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libraries.insert(line.substr(slash));
  }
  return static_cast<double>(libraries.size());
}

// Starts the program, waits for `title`, lets it settle a moment (what it maps once the title
// is shown counts too) and reads its memory; then ends it.
Start startOnce(PtyOptions options, std::string_view title) {
  const auto launched = SteadyClock::now();
  PtySession s(std::move(options));
  Start r;
  if (!s.waitForText(title)) return r;
  r.ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - launched).count();
  s.pump(std::chrono::milliseconds(200));
  r.rssKb = statusField(s.pid(), "VmRSS");
  r.libraries = mappedLibraries(s.pid());
  return r;
}

PtyOptions tolvaneOptions(const std::string& binary, const TempDir& dir, bool sound) {
  PtyOptions o{.argv = {binary}, .workDir = dir.path()};
  o.unsetEnv = {"BLASTER", "SDL_AUDIODRIVER", "PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY"};
  o.env["XDG_RUNTIME_DIR"] = dir.path();  // no sound server's socket
  if (sound) o.env["SDL_AUDIODRIVER"] = "dummy";
  return o;
}

struct Sample {
  std::vector<double> ms, rss, libraries;
  void add(const Start& s) {
    ms.push_back(s.ms);
    rss.push_back(s.rssKb);
    libraries.push_back(s.libraries);
  }
};

double median(std::vector<double> v) { return tolvane::bench::median(v); }

}  // namespace

int main(int argc, char** argv) {
  const bool rows = tolvane::bench::hasFlag(argc, argv, "--rows");
  const int rounds = static_cast<int>(tolvane::bench::flagValue(argc, argv, "--rounds", 5));
  std::string binary = TOLVANE_BINARY;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") ++i;
    else if (argv[i][0] != '-') binary = argv[i];
  }
  binary = std::filesystem::absolute(binary).string();
  const bool peer = std::filesystem::exists(moonBuggy);
  Sample mine, sounding, theirs;
  std::vector<double> msRatios, rssRatios;
  for (int round = 0; round < rounds; ++round) {
    TempDir dir;
    dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
    const Start m = startOnce(tolvaneOptions(binary, dir, false), "Well I wonder what you have to do in this game");
    if (m.ms < 0) return std::fprintf(stderr, "start_bench: no title from %s\n", binary.c_str()), 1;
    mine.add(m);
    sounding.add(startOnce(tolvaneOptions(binary, dir, true), "Well I wonder what you have to do in this game"));
    if (!peer) continue;
    PtyOptions o{.argv = {moonBuggy}, .env = {{"HOME", dir.path()}}, .workDir = dir.path()};
    const Start t = startOnce(o, "start game");
    if (t.ms < 0) return std::fprintf(stderr, "start_bench: no title from moon-buggy\n"), 1;
    theirs.add(t);
    msRatios.push_back(m.ms / t.ms);
    rssRatios.push_back(m.rssKb / t.rssKb);
  }
  if (!peer) std::fprintf(stderr, "start_bench: %s is not installed; no ratio\n", moonBuggy);

  if (rows) {
    using tolvane::bench::printRow;
    printRow("start.ms", median(mine.ms), "ms", "<100", "Start-up: launch to the title, tolvane without sound");
    if (peer) {
      printRow("start.ms_peer", median(theirs.ms), "ms", "", "Start-up: launch to the title, moon-buggy");
      printRow("start.ms_ratio", median(msRatios), "x", "<=1.2", "Start-up: launch to the title, tolvane / moon-buggy (one round)");
    }
    printRow("start.ms_sound", median(sounding.ms), "ms", "", "Start-up: launch to the title, tolvane with a sound device");
    printRow("start.rss", median(mine.rss) / 1024, "MB", "", "Start-up: resident memory at the title, tolvane without sound");
    if (peer) {
      printRow("start.rss_peer", median(theirs.rss) / 1024, "MB", "", "Start-up: resident memory at the title, moon-buggy");
      printRow("start.rss_ratio", median(rssRatios), "x", "<=1.5", "Start-up: resident memory, tolvane / moon-buggy (one round)");
    }
    printRow("start.rss_sound", median(sounding.rss) / 1024, "MB", "", "Start-up: resident memory at the title, tolvane with a sound device");
    printRow("start.libs", median(mine.libraries), "libs", "", "Start-up: shared libraries mapped at the title, tolvane without sound");
    if (peer) printRow("start.libs_peer", median(theirs.libraries), "libs", "", "Start-up: shared libraries mapped at the title, moon-buggy");
    printRow("start.libs_sound", median(sounding.libraries), "libs", "", "Start-up: shared libraries mapped at the title, tolvane with a sound device");
    return 0;
  }
  std::printf("Start benchmark (%s), %d rounds, medians\n", binary.c_str(), rounds);
  std::printf("%-28s %12s %12s %10s\n", "program", "to title ms", "RSS MB", "libraries");
  const auto line = [](const char* name, const Sample& s) {
    std::printf("%-28s %12.2f %12.2f %10.0f\n", name, median(s.ms), median(s.rss) / 1024, median(s.libraries));
  };
  line("tolvane, no sound", mine);
  line("tolvane, a sound device", sounding);
  if (peer) line("moon-buggy", theirs);
  if (peer) std::printf("tolvane / moon-buggy: start %.2f x, RSS %.2f x\n", median(msRatios), median(rssRatios));
  return 0;
}
