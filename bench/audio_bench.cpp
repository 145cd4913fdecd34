// SPDX-License-Identifier: GPL-2.0-or-later
// How much of a buffer's time the mixing takes with the speaker sounding (goal: under 2%),
// and how long a tune started from an idle speaker takes to reach the output, through the
// real audio output (the device, when one opens; SDL's disk driver on any machine): the
// output plays the time line a fixed latency behind, so that time must not vary (goal:
// worst - p50 within 1 ms).
//   --rows        machine-readable rows only (see bench_rows.h)
//   --count N     mix N device-sized buffers only, under callgrind counting just the mixing
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "sound/audio.h"
#include "sound/speaker.h"
#include "sound/audio_output.h"

using namespace tolvane;
using namespace tolvane::bench;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int mixIterations = 20000;
constexpr int latencyTrials = 40;
constexpr int largeBufferFrames = 1024;
constexpr double mixingGoalPercent = 2.0;

double msOf(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Program time set by hand, for mixing without waiting in real time.
class SetClock : public Clock {
 public:
  double timeOfDay() override { return 0; }
  void idle() override {}
  std::int64_t programNanoseconds() const override { return ns; }
  std::int64_t ns = 0;
};

// Program time from the machine's steady clock, as on the real host.
class SteadyProgramClock : public Clock {
 public:
  double timeOfDay() override { return 0; }
  void idle() override {}
};

// Keeps the speaker busy with alternating tones, as a tune would.
void keepSounding(SpeakerQueue& speaker) {
  static const std::uint16_t divisors[] = {1139, 1015, 2281, 596};
  for (std::size_t i = 0; speaker.tryQueue({SpeakerEntryKind::tone, 15, divisors[i % 4]}); ++i) {
  }
  speaker.startPlayer();
}

// Mixes `buffers` device-sized buffers with the speaker sounding; only the mixing itself is
// counted under callgrind.
void countMixing(long buffers) {
  SetClock clock;
  Mixer mixer;
  SpeakerQueue speaker{clock};
  mixer.addSource(&speaker);
  constexpr int frames = AudioOutput::deviceBufferFrames;
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * outputChannels);
  for (long i = 0; i < buffers; ++i) {
    keepSounding(speaker);
    clock.ns = nanosecondsAtFrame((i + 1) * frames);
    CALLGRIND_TOGGLE_COLLECT;
    mixer.mix(out.data(), i * frames, static_cast<std::size_t>(frames));
    CALLGRIND_TOGGLE_COLLECT;
  }
  mixer.removeSource(&speaker);
}

void mixingCost(bool rows) {
  if (!rows) {
    std::printf("Mixing cost, speaker sounding\n");
    std::printf("%14s %12s %14s %10s %6s\n", "buffer frames", "buffer ms", "mix us/buffer", "share %", "goal");
  }
  // The output's own size and a larger one.
  for (int frames : {AudioOutput::deviceBufferFrames, largeBufferFrames}) {
    SetClock clock;
    Mixer mixer;
    SpeakerQueue speaker{clock};
    mixer.addSource(&speaker);
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * outputChannels);
    SteadyClock::duration spent{};
    for (int i = 0; i < mixIterations; ++i) {
      keepSounding(speaker);
      clock.ns = nanosecondsAtFrame(std::int64_t{i + 1} * frames);
      const auto began = SteadyClock::now();
      mixer.mix(out.data(), std::int64_t{i} * frames, static_cast<std::size_t>(frames));
      spent += SteadyClock::now() - began;
    }
    mixer.removeSource(&speaker);
    const double bufferMs = 1000.0 * frames / outputSampleRate;
    const double mixUs = 1000.0 * msOf(spent) / mixIterations;
    const double share = 100.0 * mixUs / (1000.0 * bufferMs);
    if (rows) {
      if (frames == AudioOutput::deviceBufferFrames) {
        printRow("audio.mix_us", mixUs, "us", "", "Audio: mixing a 512-frame buffer (10.7 ms), speaker sounding");
        printRow("audio.mix_share", share, "%", "<2", "Audio: mixing time / the buffer's duration");
      }
      continue;
    }
    std::printf("%14d %12.2f %14.2f %10.3f %6s\n", frames, bufferMs, mixUs, share,
                share < mixingGoalPercent ? "met" : "MISSED");
  }
}

// Notes when the output plays the first non-zero sample that passes through the mix (added
// after the speaker, it sees the speaker's sound there). The output is a stream of 48000
// frames a second from the first stretch the probe sees: frame f plays (f - f0) / 48000 s
// after that stretch was pulled, however unevenly the device calls back.
class FirstSoundProbe : public AudioSource {
 public:
  bool silentFrom(std::int64_t) const override { return true; }
  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override {
    if (!started_) {
      started_ = true;
      origin_ = SteadyClock::now();
      originFrame_ = firstFrame;
    }
    if (heard_.load()) return;
    for (std::size_t i = 0; i < frames; ++i) {
      if (mix[2 * i] != 0) {
        at_ = origin_ + std::chrono::nanoseconds(nanosecondsAtFrame(firstFrame + static_cast<std::int64_t>(i) - originFrame_));
        heard_ = true;
        return;
      }
    }
  }
  void reset() { heard_ = false; }
  bool heard() const { return heard_.load(); }
  SteadyClock::time_point at() const { return at_; }

 private:
  std::atomic<bool> heard_{false};
  bool started_ = false;
  SteadyClock::time_point origin_;
  std::int64_t originFrame_ = 0;
  SteadyClock::time_point at_;
};

void latency(const char* label, const char* key) {
  SteadyProgramClock clock;
  Mixer mixer;
  SpeakerQueue speaker{clock};
  FirstSoundProbe probe;
  mixer.addSource(&speaker);
  mixer.addSource(&probe);
  AudioOutput output(mixer, clock);
  output.start();
  if (!output.usingDevice()) {
    // Nothing plays the time line without a device, so there is no first sample to time.
    output.stop();
    mixer.removeSource(&probe);
    mixer.removeSource(&speaker);
    if (!key) std::printf("%-24s %-14s (no device opened: nothing is played)\n", label, "-");
    return;
  }
  const int bufferFrames = output.deviceFrames();
  const double bufferMs = 1000.0 * bufferFrames / outputSampleRate;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> offsetUs(0, static_cast<int>(bufferMs * 1000));
  std::vector<double> latencies;
  for (int trial = 0; trial < latencyTrials; ++trial) {
    std::this_thread::sleep_for(std::chrono::microseconds(offsetUs(random)));
    probe.reset();
    const auto queued = SteadyClock::now();
    speaker.tryQueue({SpeakerEntryKind::tone, 6, 596});
    speaker.startPlayer();
    while (!probe.heard()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    latencies.push_back(msOf(probe.at() - queued));
    while (!speaker.isIdle() || !probe.heard()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    // Until the output has played the tone out.
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanosecondsAtFrame(2 * output.latencyFrames())));
  }
  output.stop();
  mixer.removeSource(&probe);
  mixer.removeSource(&speaker);
  std::sort(latencies.begin(), latencies.end());
  const double p50 = latencies[latencies.size() / 2];
  const double spread = latencies.back() - p50;
  if (key) {
    const std::string name = std::string("Audio: a tune from an idle speaker to its first sample played, ") + label;
    printRow((std::string(key) + "_p50").c_str(), p50, "ms", "", (name + ", p50").c_str());
    printRow((std::string(key) + "_max").c_str(), latencies.back(), "ms", "", (name + ", worst").c_str());
    printRow((std::string(key) + "_spread").c_str(), spread, "ms", "<=1", (name + ", worst - p50").c_str());
    return;
  }
  std::printf("%-24s %-14s %10.2f %8.2f %8.2f %8.2f %8.2f %6s\n", label, "device", bufferMs,
              latencies.front(), p50, latencies.back(), spread, spread <= 1.0 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (const long buffers = flagValue(argc, argv, "--count", 0); buffers > 0) {
    countMixing(buffers);
    return 0;
  }
  const bool rows = hasFlag(argc, argv, "--rows");
  mixingCost(rows);
  if (!rows) {
    std::printf("\nFrom starting a tone on an idle speaker to its first sample played (%d trials each)\n", latencyTrials);
    std::printf("%-24s %-14s %10s %8s %8s %8s %8s %6s\n", "output", "driven by", "buffer ms", "min ms", "median",
                "max ms", "spread", "goal");
  }
  latency("default", rows ? "audio.latency_default" : nullptr);
  // The device path itself, on any machine: SDL's disk driver calls back like a device.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  latency("SDL disk driver", rows ? "audio.latency_disk" : nullptr);
  if (!rows) std::printf("(a real device's own buffering comes on top of these)\n");
  return 0;
}
