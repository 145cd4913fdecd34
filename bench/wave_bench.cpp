// SPDX-License-Identifier: GPL-2.0-or-later
// The CPU the wave player costs while a wave plays in real time through the simulated card
// and the real audio output (a device, when one opens), and how closely the playing time
// matches the samples' duration. Goal: under 5% of one core, polling included.
//   --rows        machine-readable rows only (see bench_rows.h), of doe.wav five times and
//                 a 22050 Hz stereo wave
//   --count       doe.wav played once on the virtual host, counted under callgrind; prints
//                 the virtual seconds it played (deterministic, as the count is)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_rows.h"
#include "bench_wave.h"
#include "console/runtime.h"
#include "sound/audio_output.h"
#include "host/pc/simulated_pc.h"
#include "host/posix_file_system.h"
#include "host/virtual_host.h"
#include "wave/dma_block.h"
#include "wave/dsp.h"
#include "wave/play_wave.h"

#define DOE_WAV_NO_MAIN
#include "../data/make_doe_wav.cpp"

using namespace tolvane;
using namespace tolvane::bench;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double cpuGoalPercent = 5.0;
constexpr auto idleSleep = std::chrono::milliseconds(1);
constexpr double playingGoalRatio = 1.05;  // within 5% of the samples' duration

// Real time: the time of day from a steady clock; idle() sleeps briefly, as the real host's.
class RealTimeClock : public Clock {
 public:
  double timeOfDay() override {
    return std::chrono::duration<double>(SteadyClock::now() - start_).count() + startOfDay_;
  }
  void idle() override { std::this_thread::sleep_for(idleSleep); }

 private:
  SteadyClock::time_point start_ = SteadyClock::now();
  double startOfDay_ = 12 * 3600.0;
};

// Counts the status polls on the way to the PC.
class CountingBus : public PortBus {
 public:
  explicit CountingBus(PortBus& inner) : inner_(inner) {}
  std::uint8_t inPort(std::uint16_t port) override {
    ++reads;
    return inner_.inPort(port);
  }
  void outPort(std::uint16_t port, std::uint8_t value) override {
    ++writes;
    inner_.outPort(port, value);
  }
  long reads = 0, writes = 0;

 private:
  PortBus& inner_;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Row {
  const char* name;
  std::string bytes;
  int calls;
  const char* key;  // for --rows; null: only in the full table
};

// doe.wav once through the simulated card on the virtual host: the player polls once per
// virtual millisecond, as the real host's idle sleeps a millisecond.
double countedDoePlay(const std::string& doe) {
  std::ofstream("doe.wav", std::ios::binary) << doe;
  VirtualMachine vm;
  SimulatedPc pc{vm.clock};
  vm.mixer.addSource(&pc.audio());
  WaveContext ctx(vm.rt, pc, pc, [](const char*) { return std::optional<std::string>("A220 I5 D1"); });
  std::string name = "c:\\windows\\sound\\boot.wav";
  const double from = vm.clock.elapsedSeconds();
  CALLGRIND_TOGGLE_COLLECT;
  playWave(ctx, name);
  CALLGRIND_TOGGLE_COLLECT;
  const double seconds = vm.clock.elapsedSeconds() - from;
  vm.mixer.removeSource(&pc.audio());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  const bool count = hasFlag(argc, argv, "--count");
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvane-wave-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  const std::vector<std::uint8_t> doe = doe_wav::makeDoeWav();
  if (count) {
    std::printf("%.6f\n", countedDoePlay(std::string(doe.begin(), doe.end())));
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
  }
  const Row waves[] = {
      {"doe.wav x5", std::string(doe.begin(), doe.end()), 5, "wave.doe"},
      {"11025 mono 3 s", sineWave(11025, 1, 3.0), 1, nullptr},
      {"22050 stereo 3 s", sineWave(22050, 2, 3.0), 1, "wave.stereo"},
      {"44100 mono 3 s", sineWave(44100, 1, 3.0), 1, nullptr},
  };

  Mixer mixer;
  RealTimeClock pcClock;  // every RealTimeClock reads the same steady clock for program time
  SimulatedPc pc{pcClock};
  mixer.addSource(&pc.audio());
  AudioOutput output(mixer, pcClock);
  output.start();
  if (!rows) {
    std::printf("Wave playback in real time (%s)\n", output.usingDevice() ? "audio device" : "no audio device");
    // "card s": the samples' duration at the rate the time constant really gives.
    std::printf("%-18s %10s %8s %10s %8s %8s %10s %6s\n", "file", "samples s", "card s", "played s",
                "ratio", "cpu %", "polls/s", "goal");
  }

  for (const Row& row : waves) {
    if (rows && !row.key) continue;
    std::ofstream(dir / "doe.wav", std::ios::binary) << row.bytes;
    RealTimeClock clock;
    CellDisplay display;
    PosixFileSystem files;
    Runtime rt(clock, display, files, false);
    CountingBus bus(pc);
    WaveContext ctx(rt, bus, pc, [](const char*) { return std::optional<std::string>("A220 I5 D1"); });

    // The samples' duration from the header: data length over byte rate.
    const auto le32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<std::uint8_t>(row.bytes[at + b]);
      return v;
    };
    const double samplesSeconds = row.calls * static_cast<double>(le32(40)) / le32(28);
    const auto channels = static_cast<std::int16_t>(row.bytes[22]);
    const std::int16_t constant = timeConstantFor(static_cast<std::int32_t>(le32(24)), channels);
    const double cardBytesPerSecond = 1e6 / (256 - (constant & 0xFF));
    const double cardSeconds = row.calls * static_cast<double>(le32(40)) / cardBytesPerSecond;

    const double cpu0 = cpuSeconds();
    const auto wall0 = SteadyClock::now();
    for (int call = 0; call < row.calls; ++call) {
      std::string name = "c:\\windows\\sound\\boot.wav";
      playWave(ctx, name);
    }
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double played = wall - row.calls * resetHoldSeconds;
    const double cpuPercent = 100.0 * cpu / wall;
    if (rows) {
      const std::string key = row.key;
      const std::string label = std::string("Wave playback: ") + row.name;
      char cpuGoal[16], goal[16];
      std::snprintf(cpuGoal, sizeof cpuGoal, "<%g", cpuGoalPercent);
      std::snprintf(goal, sizeof goal, "<=%.2f", playingGoalRatio);
      printRow((key + ".cpu").c_str(), cpuPercent, "%", cpuGoal, (label + ", CPU while playing").c_str());
      printRow((key + ".ratio").c_str(), played / samplesSeconds, "x", goal,
               (label + ", playing time / samples' duration").c_str());
      continue;
    }
    std::printf("%-18s %10.3f %8.3f %10.3f %8.4f %8.2f %10.0f %6s\n", row.name, samplesSeconds,
                cardSeconds, played,
                played / samplesSeconds, cpuPercent, bus.reads / wall,
                cpuPercent < cpuGoalPercent ? "met" : "MISSED");
  }
  output.stop();
  mixer.removeSource(&pc.audio());
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
