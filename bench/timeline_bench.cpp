// SPDX-License-Identifier: GPL-2.0-or-later
// The sound time line on the real host, heard where a user hears it: the real clock, the
// speaker and the simulated card, and the audio output through SDL's disk driver, whose file
// is the device's whole output. Every figure comes from that file or from the program's
// own waits, in real time:
//   - chaser 3's back-to-back tones: silent frames between them, at device buffers of 256,
//     512, 1024 and 2048 frames (goal 0);
//   - "l64dc" and "l64cc<c>": how far the return of playMusic lies from the moment the
//     period arithmetic gives (14 and 30 periods after the call; goal: within 1 ms);
//   - waves of six formats, several blocks each: playing time in the output over the
//     samples' duration at the card's rate (goal <= 1.005), and the longest level held
//     unchanged (goal: none longer than 2.25 ms: the converter holds a block's last level at
//     most 2 ms and a sample, until the card falls silent);
//   - chaser 4's dash: the mean level over its length, of the amplitude (goal within 0.1);
//   - the audio threads at rest, without a device and with one, wake-ups a second (goal: a
//     few at most).
//   --rows        machine-readable rows only (see bench_rows.h)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "bench_wave.h"
#include "console/runtime.h"
#include "host/pc/simulated_pc.h"
#include "host/posix_file_system.h"
#include "host/real_clock.h"
#include "host/virtual_host.h"
#include "sound/audio_output.h"
#include "sound/speaker.h"
#include "wave/dma_block.h"
#include "wave/play_wave.h"

using namespace tolvane;
using namespace tolvane::bench;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int waitTrials = 20;
constexpr double periodSeconds = double{speakerPeriodPitTicks} / pitClockHz;

std::filesystem::path workDir() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvane-timeline-bench-" + std::to_string(::getpid()));
  return dir;
}

// The real host's parts, its output going to a file through SDL's disk driver.
struct Host {
  explicit Host(int bufferFrames) : output(mixer, clock, bufferFrames) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file().c_str(), 1);
    mixer.addSource(&rt.speaker);
    mixer.addSource(&pc.audio());
    output.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // silence first
  }
  ~Host() {
    mixer.removeSource(&pc.audio());
    mixer.removeSource(&rt.speaker);
  }
  static std::string file() { return (workDir() / "out.raw").string(); }

  // Lets the output play everything out, closes it and returns the left channel it wrote.
  std::vector<std::int16_t> heard() {
    waitSpeakerIdle(rt);
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanosecondsAtFrame(3 * output.latencyFrames())));
    output.stop();
    std::ifstream in(file(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
      left.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) | static_cast<std::uint8_t>(raw[i + 1]) << 8));
    return left;
  }

  RealClock clock;
  CellDisplay display;
  PosixFileSystem files;
  Runtime rt{clock, display, files, false};
  Mixer mixer;
  SimulatedPc pc{clock};
  AudioOutput output;
};

struct Span {
  std::size_t first = 0, last = 0;  // first and one past the last non-zero frame
  bool empty() const { return last <= first; }
};

Span soundIn(const std::vector<std::int16_t>& left) {
  Span s;
  while (s.first < left.size() && left[s.first] == 0) ++s.first;
  s.last = left.size();
  while (s.last > s.first && left[s.last - 1] == 0) --s.last;
  return s;
}

// Frames in runs of two or more zeros inside the sound (a lone zero is an edge met halfway).
std::size_t silentFramesWithin(const std::vector<std::int16_t>& left, Span s) {
  std::size_t silent = 0, run = 0;
  for (std::size_t i = s.first; i <= s.last; ++i) {
    if (i < s.last && left[i] == 0) {
      ++run;
      continue;
    }
    if (run >= 2) silent += run;
    run = 0;
  }
  return silent;
}

// The longest stretch of one unchanged non-zero level, in frames.
std::size_t longestHeldLevel(const std::vector<std::int16_t>& left, Span s) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = s.first + 1; i < s.last; ++i) {
    run = left[i] != 0 && left[i] == left[i - 1] ? run + 1 : 0;
    longest = std::max(longest, run + 1);
  }
  return longest;
}

void backToBackTones(bool rows) {
  if (!rows) std::printf("Chaser 3's tones back to back\n%14s %14s %14s %6s\n", "buffer frames", "latency ms", "silent frames", "goal");
  for (int buffer : {256, 512, 1024, 2048}) {
    Host host(buffer);
    playTone(host.rt, 2000, 3.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // a frame of the game
    playTone(host.rt, 2000, 3.0f);
    const double latencyMs = 1000.0 * host.output.latencyFrames() / outputSampleRate;
    const std::vector<std::int16_t> left = host.heard();
    const Span s = soundIn(left);
    const double silent = s.empty() ? -1 : static_cast<double>(silentFramesWithin(left, s));
    if (rows) {
      char key[48], label[120];
      std::snprintf(key, sizeof key, "timeline.tones_gap_%d", buffer);
      std::snprintf(label, sizeof label, "Sound time line: silent frames between chaser 3's tones, %d-frame buffers", buffer);
      printRow(key, silent, "frames", "<=0", label);
      continue;
    }
    std::printf("%14d %14.2f %14.0f %6s\n", buffer, latencyMs, silent, silent == 0 ? "met" : "MISSED");
  }
}

void queueWaits(bool rows) {
  if (!rows) std::printf("\nplayMusic's return against the period arithmetic (%d calls from an idle speaker)\n%-12s %10s %10s %10s %6s\n", waitTrials, "string", "expect ms", "p50 ms", "worst ms", "goal");
  struct Tune {
    const char* text;
    int periods;
    const char* key;
  };
  for (const Tune tune : {Tune{"l64dc", 14, "timeline.wait_dc"}, Tune{"l64cc<c>", 30, "timeline.wait_ccc"}}) {
    Host host(AudioOutput::deviceBufferFrames);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> offsetUs(0, 10000);
    std::vector<double> off;
    for (int trial = 0; trial < waitTrials; ++trial) {
      waitSpeakerIdle(host.rt);
      std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
      const auto began = SteadyClock::now();
      playMusic(host.rt, tune.text);
      const double took = std::chrono::duration<double>(SteadyClock::now() - began).count();
      off.push_back(std::abs(took - tune.periods * periodSeconds) * 1000);
    }
    host.heard();
    std::sort(off.begin(), off.end());
    const double p50 = off[off.size() / 2], worst = off.back();
    if (rows) {
      const std::string label = std::string("Sound time line: \"") + tune.text + "\" returns off the period arithmetic by";
      printRow((std::string(tune.key) + "_p50").c_str(), p50, "ms", "", (label + ", p50").c_str());
      printRow((std::string(tune.key) + "_max").c_str(), worst, "ms", "<=1", (label + ", worst").c_str());
      continue;
    }
    std::printf("%-12s %10.2f %10.3f %10.3f %6s\n", tune.text, tune.periods * periodSeconds * 1000, p50, worst,
                worst <= 1 ? "met" : "MISSED");
  }
}

void waves(bool rows) {
  if (!rows) std::printf("\nWaves through the card, 2 s each\n%-16s %8s %8s %10s %10s %8s %6s\n", "format", "blocks", "card s", "heard s", "ratio", "held ms", "goal");
  struct Format {
    int rate, channels;
  };
  double longestHeldMs = 0;
  for (const Format f : {Format{8000, 1}, Format{8000, 2}, Format{11025, 1}, Format{16000, 1}, Format{22050, 2}, Format{44100, 1}}) {
    Host host(AudioOutput::deviceBufferFrames);
    const std::string wave = sineWave(f.rate, f.channels, 2.0);
    std::ofstream(workDir() / "doe.wav", std::ios::binary) << wave;
    WaveContext ctx(host.rt, host.pc, host.pc, [](const char*) { return std::optional<std::string>("A220 I5 D1"); });
    std::string name;
    playWave(ctx, name);
    const std::vector<std::int16_t> left = host.heard();
    const Span s = soundIn(left);
    const double bytes = static_cast<double>(wave.size() - 44);
    const std::int16_t constant = timeConstantFor(f.rate, static_cast<std::int16_t>(f.channels));
    const double cardSeconds = bytes * (256 - (constant & 0xFF)) / 1e6;
    const double heard = static_cast<double>(s.last - s.first) / outputSampleRate;
    const double ratio = heard / cardSeconds;
    const double heldMs = 1000.0 * static_cast<double>(longestHeldLevel(left, s)) / outputSampleRate;
    longestHeldMs = std::max(longestHeldMs, heldMs);
    const int blocks = static_cast<int>(std::ceil(bytes / waveBlockSize));
    char format[32];
    std::snprintf(format, sizeof format, "%d %s", f.rate, f.channels == 2 ? "stereo" : "mono");
    if (rows) {
      char key[48], label[120];
      std::snprintf(key, sizeof key, "timeline.wave_%d_%d", f.rate, f.channels);
      std::snprintf(label, sizeof label, "Sound time line: wave %s (%d blocks), heard / samples at the card's rate", format, blocks);
      printRow(key, ratio, "x", "<=1.005", label);
      continue;
    }
    std::printf("%-16s %8d %8.3f %10.4f %10.4f %8.2f %6s\n", format, blocks, cardSeconds, heard, ratio, heldMs,
                ratio <= 1.005 && heldMs <= 2.25 ? "met" : "MISSED");
  }
  if (rows)
    printRow("timeline.wave_held", longestHeldMs, "ms", "<=2.25",
             "Sound time line: the longest level held unchanged in those waves");
}

void dash(bool rows) {
  Host host(AudioOutput::deviceBufferFrames);
  for (int step = 1; step <= 20; ++step) playTone(host.rt, step + 37, 0.2f);
  const std::vector<std::int16_t> left = host.heard();
  const Span s = soundIn(left);
  double sum = 0;
  for (std::size_t i = s.first; i < s.last; ++i) sum += left[i];
  const double mean = s.empty() ? 0 : sum / static_cast<double>(s.last - s.first) / speakerAmplitude;
  const double ms = 1000.0 * static_cast<double>(s.last - s.first) / outputSampleRate;
  if (rows) {
    printRow("timeline.dash_mean", std::abs(mean), "x", "<=0.1", "Sound time line: chaser 4's dash, |mean level| / amplitude");
    return;
  }
  std::printf("\nChaser 4's dash (20 tones of 38-57 Hz, 6 periods each)\n%10s %14s %6s\n%10.1f %14.3f %6s\n", "ms", "mean/amplitude", "goal", ms, mean, std::abs(mean) <= 0.1 ? "met" : "MISSED");
}

// Times each thread of this process but the calling one has been put on a CPU.
long otherThreadsRuns() {
  long runs = 0;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "schedstat");
    long long onCpu = 0, waiting = 0, timeslices = 0;
    if (stat >> onCpu >> waiting >> timeslices) runs += static_cast<long>(timeslices);
  }
  return runs;
}

void restingThreads(bool rows) {
  struct Driver {
    const char* name;
    const char* key;
    const char* goal;
  };
  if (!rows) std::printf("\nAudio threads while nothing sounds, over 2 s\n%-40s %12s %6s\n", "output", "wake-ups/s", "goal");
  for (const Driver d : {Driver{"tolvane_no_such_driver", "timeline.rest_pacer", "<=3"}, Driver{"dummy", "timeline.rest_device", "<=3"}}) {
    setenv("SDL_AUDIODRIVER", d.name, 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    RealClock clock;
    CellDisplay display;
    PosixFileSystem files;
    Runtime rt{clock, display, files, false};
    Mixer mixer;
    mixer.addSource(&rt.speaker);
    AudioOutput output(mixer, clock);
    output.start();
    playTone(rt, 2000, 1.0f);  // something sounds first, then the output comes to rest
    waitSpeakerIdle(rt);
    std::this_thread::sleep_for(std::chrono::duration<double>(AudioOutput::deviceRestSeconds + 1));
    const long before = otherThreadsRuns();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double perSecond = static_cast<double>(otherThreadsRuns() - before) / 2;
    const char* label = *d.name == 'd' ? "a device (SDL's dummy driver), resting" : "the audio side without a device";
    output.stop();
    mixer.removeSource(&rt.speaker);
    if (rows) {
      printRow(d.key, perSecond, "/s", d.goal, (std::string("Sound time line: at rest, wake-ups a second of ") + label).c_str());
      continue;
    }
    std::printf("%-40s %12.1f %6s\n", label, perSecond, perSecond <= 3 ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = hasFlag(argc, argv, "--rows");
  std::filesystem::create_directories(workDir());
  std::filesystem::current_path(workDir());
  backToBackTones(rows);
  queueWaits(rows);
  waves(rows);
  dash(rows);
  restingThreads(rows);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(workDir());
  return 0;
}
