// SPDX-License-Identifier: GPL-2.0-or-later
// The sound's quality and its holding on a device with a clock of its own:
//   the speaker's inharmonic energy (what folds back between a tone's harmonics), the card's
//   images and level for a 3 kHz sine at 8000 Hz, the card's output cut into 512-frame
//   stretches against the same rendered whole, clipped frames with a full-scale wave over a
//   tone, the level across a block join the program saw late, and ten minutes of a virtual
//   device 300 ppm fast and 300 ppm slow (all on the virtual host: the same every run);
//   how late a long rest ends, a poll's own time-out beside the clock's rest (real time);
//   and with a PulseAudio server (a private one on a null sink, started here when the
//   machine has pulseaudio): the latency held, the rate learnt, CPU and wake-ups a second of
//   all threads while the speaker sounds.
//   --rows       machine-readable rows only (see bench_rows.h)
//   --pulse      the PulseAudio rows only;  --seconds N  of tones on the server (40; 10 before
//                the measuring);  --threads  each thread's switches on stderr
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "host/pc/simulated_pc.h"
#include "host/real_clock.h"
#include "host/virtual_host.h"
#include "sound/audio.h"
#include "sound/audio_output.h"
#include "sound/sample_schedule.h"
#include "sound/speaker.h"
#include "support/tone_analysis.h"
#include "support/wave_file.h"

extern char** environ;

using namespace tolvane;
using namespace tolvane::bench;

namespace {

std::vector<std::int16_t> leftOf(const std::vector<std::int16_t>& stereo) {
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

// The card of a virtual machine, driven through its ports as the wave player does.
struct Card {
  VirtualMachine vm;
  SimulatedPc pc{vm.clock};
  Card() { vm.mixer.addSource(&pc.audio()); }
  ~Card() { vm.mixer.removeSource(&pc.audio()); }
  void start(std::uint8_t constant) {
    for (std::uint8_t b : {std::uint8_t{0xD1}, std::uint8_t{0x40}, constant}) pc.outPort(0x22C, b);
    pc.outPort(0x224, 0x22);
    pc.outPort(0x225, 0xFF);
  }
  void play(const std::string& samples) {
    const DmaBlock block = *pc.allocate(samples.size());
    std::copy(samples.begin(), samples.end(), block.bytes.begin());
    const std::uint32_t address = block.physicalAddress();
    const auto count = static_cast<std::uint16_t>(samples.size() - 1);
    for (auto [port, value] : std::initializer_list<std::pair<std::uint16_t, int>>{
             {0x0A, 5}, {0x0C, 0}, {0x0B, 0x49}, {0x02, address & 0xFF}, {0x02, address >> 8 & 0xFF},
             {0x83, address >> 16}, {0x03, count & 0xFF}, {0x03, count >> 8}, {0x0A, 1}})
      pc.outPort(port, static_cast<std::uint8_t>(value));
    for (int b : {0x14, count & 0xFF, count >> 8}) pc.outPort(0x22C, static_cast<std::uint8_t>(b));
    pc.inPort(0x08);
  }
  void waitForTerminalCount() {
    for (int i = 0; i < 100000 && !(pc.inPort(0x08) & 0x02); ++i) vm.clock.idle();
  }
};

void speakerRows() {
  for (int asked : {1048, 2002, 4004, 8008}) {
    VirtualMachine vm;
    vm.clock.capture = true;
    playTone(vm.rt, asked, 10.0f);
    vm.clock.advance(0.4);
    const std::vector<std::int16_t> left = leftOf(vm.clock.captured);
    const std::vector<double> samples(left.begin() + 2400, left.begin() + 2400 + 16384);
    const double hz = static_cast<double>(pitClockHz) / (pitClockHz / static_cast<unsigned>(asked));
    const double below = -testing::inharmonicDbc(testing::powerSpectrum(samples), hz, outputSampleRate);
    const std::string key = "sound.speaker_inharmonic_" + std::to_string(asked);
    const std::string label = "Sound quality: speaker " + std::to_string(asked) + " Hz tone, inharmonic energy below it";
    printRow(key.c_str(), below, "dB", ">=60", label.c_str());
  }
}

void cardRows() {
  Card c;
  c.vm.clock.capture = true;
  c.start(131);
  c.play(testing::sine(3000, 8000, 4000, 1));
  c.vm.clock.advance(0.45);
  const std::vector<std::int16_t> left = leftOf(c.vm.clock.captured);
  const std::vector<double> samples(left.begin() + 4800, left.begin() + 4800 + 16384);
  const std::vector<double> power = testing::powerSpectrum(samples);
  std::vector<double> reference(samples.size());
  for (std::size_t i = 0; i < reference.size(); ++i)
    reference[i] = 100 * 256 * SampleSchedule::gain * std::sin(2 * M_PI * 3000 * static_cast<double>(i) / outputSampleRate);
  const double tone = testing::powerAt(power, 3000, outputSampleRate);
  const double level = testing::decibels(tone / testing::powerAt(testing::powerSpectrum(reference), 3000, outputSampleRate));
  printRow("sound.card_level", std::abs(level), "dB", "<=0.5",
           "Sound quality: card 3 kHz sine at 8000 Hz, its level off the samples' by");
  double worstImage = -1000;
  for (double image : {5000, 11000, 13000, 19000, 21000})
    worstImage = std::max(worstImage, testing::decibels(testing::powerAt(power, image, outputSampleRate) / tone));
  printRow("sound.card_image5k", -testing::decibels(testing::powerAt(power, 5000, outputSampleRate) / tone), "dB", ">=50",
           "Sound quality: card 3 kHz sine at 8000 Hz, its image at 5 kHz below it");
  printRow("sound.card_images", -worstImage, "dB", ">=50",
           "Sound quality: card 3 kHz sine at 8000 Hz, its loudest image (5 to 21 kHz) below it");
}

// The card's output in 512-frame stretches against the same rendered at once: the rms error
// at each position of the stretch, the worst position's.
void stretchRow() {
  constexpr int stretch = 512, whole = 24000;
  std::vector<std::int16_t> heard[2];
  for (int k = 0; k < 2; ++k) {
    Card c;
    if (k == 0) c.vm.clock.setOutput(stretch, outputLatencyFrames(stretch));
    else c.vm.clock.setOutput(whole, 0);
    c.vm.clock.capture = true;
    c.start(131);
    c.play(testing::sine(3000, 8000, 2400, 1));
    c.vm.clock.advance(0.6);
    heard[k] = leftOf(c.vm.clock.captured);
  }
  std::vector<double> squares(stretch, 0.0), counts(stretch, 0.0);
  for (std::size_t i = 0; i < whole; ++i) {
    const double d = heard[0][i] - heard[1][i];
    squares[i % stretch] += d * d;
    counts[i % stretch] += 1;
  }
  double worst = 0;
  for (int p = 0; p < stretch; ++p) worst = std::max(worst, std::sqrt(squares[p] / counts[p]));
  printRow("sound.stretch_rms", worst, "LSB", "<=2",
           "Sound quality: card output in 512-frame stretches against whole, rms error at the worst position");
}

void clipRow() {
  std::string square;
  for (int i = 0; i < 8000; ++i) square.push_back(static_cast<char>(i / 4 % 2 ? 0x00 : 0xFF));
  Card c;
  c.vm.clock.capture = true;
  playTone(c.vm.rt, 1000, 30.0f);
  c.start(131);
  c.play(square);
  c.vm.clock.advance(1.1);
  int clipped = 0;
  for (std::int16_t v : c.vm.clock.captured) clipped += v == 32767 || v == -32768;
  printRow("sound.clipped", clipped / 2.0, "frames", "<=0",
           "Sound quality: clipped frames, a full-scale 1 kHz square wave on the card over a 1 kHz tone");
}

// Two blocks of one level, the second started a millisecond after the program could have
// seen the first one's end (more than a poll's overshoot on this block).
void joinRows() {
  for (int constant : {131, 233}) {
    Card c;
    c.vm.clock.capture = true;
    c.start(static_cast<std::uint8_t>(constant));
    for (int block = 0; block < 2; ++block) {
      c.play(std::string(7000, '\xC0'));
      c.waitForTerminalCount();
      c.vm.clock.idle();
    }
    c.vm.clock.advance(0.05);
    const std::vector<std::int16_t> left = leftOf(c.vm.clock.captured);
    const double level = 64 * 256 * SampleSchedule::gain;
    const double blockFrames = 7000.0 * (256 - constant) * outputSampleRate / 1e6;
    double lowest = level;
    for (auto i = static_cast<std::size_t>(blockFrames / 2); i < static_cast<std::size_t>(1.5 * blockFrames); ++i)
      lowest = std::min(lowest, static_cast<double>(left[i]));
    const int rate = static_cast<int>(std::lround(1e6 / (256 - constant)));
    const std::string key = "sound.join_dip_" + std::to_string(rate);
    const std::string label = "Sound quality: block join at " + std::to_string(rate) + " Hz, seen 1 ms late, dip of the level";
    printRow(key.c_str(), 100 * (1 - lowest / level), "%", "<=1", label.c_str());
  }
}

struct SetClock : Clock {
  std::int64_t ns = 1'000'000'000;
  double timeOfDay() override { return 0; }
  void idle() override {}
  std::int64_t programNanoseconds() const override { return ns; }
};

struct Tone : AudioSource {
  std::int32_t cycle[128];
  Tone() {
    for (int i = 0; i < 128; ++i) cycle[i] = static_cast<std::int32_t>(std::lround(10000 * std::sin(2 * M_PI * i / 128)));
  }
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::int32_t v = cycle[(firstFrame + static_cast<std::int64_t>(f)) % 128];
      mix[2 * f] += v;
      mix[2 * f + 1] += v;
    }
  }
  bool silentFrom(std::int64_t) const override { return false; }
};

// Ten minutes of a device whose clock runs `drift` off the program's, calling back up to
// 1 ms late, 512 frames a time.
void driftRows(double drift, const char* name) {
  constexpr int buffer = 512;
  SetClock clock;
  Mixer mixer;
  Tone tone;
  mixer.addSource(&tone);
  TimelineRenderer renderer(mixer, clock, outputLatencyFrames(buffer));
  const std::int64_t origin = clock.ns;
  const auto pulls = static_cast<long>(600.0 * outputSampleRate / buffer);
  std::vector<std::int16_t> out(2 * buffer);
  unsigned seed = 7;
  double expected = 0, worst = 0;
  long jumps = 0;
  for (long k = 0; k < pulls; ++k) {
    const double deviceNs = static_cast<double>(k) * buffer * 1e9 / (outputSampleRate * (1 + drift));
    seed = seed * 1103515245 + 12345;
    clock.ns = origin + static_cast<std::int64_t>(deviceNs) + (seed >> 8) % 1'000'000;
    clock.ns += std::min<std::int64_t>(renderer.nanosecondsUntilReady(buffer), nanosecondsAtFrame(outputLatencyMarginFrames));
    renderer.pull(out.data(), buffer);
    const double before = renderer.exactPosition() - buffer * renderer.ratio();
    if (k > 0 && std::abs(before - expected) > 1e-5) ++jumps;
    expected = renderer.exactPosition();
    const double target = (static_cast<double>(origin) + deviceNs + 0.5e6) * outputSampleRate / 1e9 - renderer.latencyFrames();
    worst = std::max(worst, std::abs(target - before));
  }
  mixer.removeSource(&tone);
  std::string label = std::string("Sound device: virtual device ") + name + ", 10 min, latency off its target, worst";
  printRow((std::string("sound.drift_latency_") + name).c_str(), worst * 1000 / outputSampleRate, "ms", "<=1", label.c_str());
  label = std::string("Sound device: virtual device ") + name + ", 10 min, pulls skipping or repeating frames";
  printRow((std::string("sound.drift_jumps_") + name).c_str(), static_cast<double>(jumps + renderer.skips()), "pulls", "<=0", label.c_str());
  label = std::string("Sound device: virtual device ") + name + ", 10 min, pulls ahead of program time";
  printRow((std::string("sound.drift_ahead_") + name).c_str(), static_cast<double>(renderer.pullsAhead()), "pulls", "<=0", label.c_str());
}

// How late a rest of `ms` ends: a poll's own time-out, then the clock's rest.
void restRows() {
  constexpr int ms = 300, rests = 3;
  std::vector<double> polled, rested;
  RealClock clock;
  for (int i = 0; i < rests; ++i) {
    auto begin = std::chrono::steady_clock::now();
    ::poll(nullptr, 0, ms);
    polled.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() - ms);
    begin = std::chrono::steady_clock::now();
    clock.idleFor(ms / 1000.0);
    rested.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() - ms);
  }
  printRow("sound.rest_poll", median(polled), "ms", "", "Sound device: a 300 ms rest ends late by, a poll's own time-out");
  printRow("sound.rest_clock", median(rested), "ms", "<=0.1", "Sound device: a 300 ms rest ends late by, the clock's rest (absolute timer)");
}

struct SteadyProgramClock : Clock {
  double timeOfDay() override { return 0; }
  void idle() override {}
};

// Voluntary and involuntary switches of every thread of this process (with --threads, each
// thread's on stderr).
bool showThreads = false;
double pulseSeconds = 40;  // --seconds N
double switches() {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "status");
    std::string line, name;
    double mine = 0;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(5);
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        mine += std::atof(line.substr(line.find(':') + 1).c_str());
    }
    if (showThreads) std::fprintf(stderr, "thread %s %s: %.0f switches\n", entry.path().filename().c_str(), name.c_str(), mine);
    total += mine;
  }
  return total;
}

double processCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A private PulseAudio server on a null sink, for as long as this lives.
struct PulseServer {
  pid_t pid = -1;
  std::string dir;
  PulseServer() {
    if (access("/usr/bin/pulseaudio", X_OK) != 0) return;
    char pattern[] = "/tmp/tolvane-pulse-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir, home = "HOME=" + dir;
    std::vector<std::string> env = {runtime, home, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
                          "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, "/usr/bin/pulseaudio", &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 100 && pid > 0 && access((dir + "/pulse/native").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pid > 0) setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
  }
  bool up() const { return pid > 0 && access((dir + "/pulse/native").c_str(), F_OK) == 0; }
  ~PulseServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Through the program's own stream, or (`viaSdl`) SDL's output to the same server.
void pulseRows(const PulseServer& server, bool viaSdl) {
  if (!server.up()) return;
  if (viaSdl)
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  SteadyProgramClock clock;
  Mixer mixer;
  SpeakerQueue speaker(clock);
  mixer.addSource(&speaker);
  AudioOutput output(mixer, clock);
  output.start();
  if (!output.usingDevice()) {
    mixer.removeSource(&speaker);
    return;
  }
  const double seconds = pulseSeconds;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double cpu0 = 0, switches0 = 0;
  std::vector<double> distances;
  bool measuring = false;
  while (std::chrono::steady_clock::now() < end) {
    // The chasers' tones, one after another as in play.
    if (speaker.waitingTones() == 0) {
      static const std::uint16_t divisors[] = {1139, 1015, 2281, 596};
      static int next = 0;
      speaker.tryQueue({SpeakerEntryKind::tone, 200, divisors[next++ % 4]});
      speaker.startPlayer();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::chrono::steady_clock::now() >= settled) {
      if (!measuring) {
        measuring = true;
        cpu0 = processCpuSeconds();
        switches0 = switches();
      }
      distances.push_back(std::abs(output.renderer()->lastError()));
    }
  }
  const double span = seconds - 10;
  const double cpu = (processCpuSeconds() - cpu0) / span * 100;
  const double wakeups = (switches() - switches0) / span;
  const double ratio = output.renderer()->ratio();
  const double skips = static_cast<double>(output.renderer()->skips());
  const double latency = 1000.0 * output.heardBehindFrames() / outputSampleRate;
  output.stop();
  mixer.removeSource(&speaker);
  const std::string key = viaSdl ? "sound.sdl_pulse_" : "sound.pulse_";
  const std::string on = viaSdl ? "Sound device: PulseAudio null sink through SDL, " : "Sound device: PulseAudio null sink, ";
  auto row = [&](const char* what, double value, const char* unit, const char* goal, const char* label) {
    printRow((key + what).c_str(), value, unit, viaSdl ? "" : goal, (on + label).c_str());
  };
  // A pull's own distance, sampled every 100 ms: the server's requests come with the
  // machine's scheduling jitter, which the steering smooths away.
  const std::string during = std::to_string(static_cast<int>(span)) + " s of tones, a pull's distance from the latency's target, ";
  row("latency_p99", percentile(distances, 0.99) * 1000 / outputSampleRate, "ms", "<=1", (during + "p99").c_str());
  row("latency", percentile(distances, 1.0) * 1000 / outputSampleRate, "ms", "", (during + "worst").c_str());
  row("rate", (ratio - 1) * 1e6, "ppm", "", "the rate learnt (time line per device frame, less 1)");
  row("skips", skips, "pulls", "<=0", "pulls that skipped sound");
  row("cpu", cpu, "%", "<=0.6", "CPU while the speaker sounds, all threads");
  row("wakeups", wakeups, "/s", "<=80", "wake-ups a second while the speaker sounds, all threads");
  row("behind", latency, "ms", "<=30", "the sound behind program time (the latency, and the device's queue after it)");
}

}  // namespace

int main(int argc, char** argv) {
  showThreads = hasFlag(argc, argv, "--threads");
  pulseSeconds = static_cast<double>(flagValue(argc, argv, "--seconds", 40));
  if (hasFlag(argc, argv, "--pulse")) {
    const PulseServer server;
    pulseRows(server, false);
    pulseRows(server, true);
    return 0;
  }
  speakerRows();
  cardRows();
  stretchRow();
  clipRow();
  joinRows();
  driftRows(300e-6, "300 ppm fast");
  driftRows(-300e-6, "300 ppm slow");
  restRows();
  const PulseServer server;
  pulseRows(server, false);
  pulseRows(server, true);
  return 0;
}
