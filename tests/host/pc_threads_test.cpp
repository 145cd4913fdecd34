// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/pc/simulated_pc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "console/runtime.h"
#include "host/posix_file_system.h"
#include "host/virtual_host.h"
#include "support/temp_dir.h"
#include "wave/play_wave.h"
#include "wave/wave_test_support.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

// As on the real host: the program's waits yield, and another thread renders the audio.
class YieldingClock : public Clock {
 public:
  double timeOfDay() override {
    return 43200.0 + std::chrono::duration<double>(SteadyClock::now() - start_).count();
  }
  void idle() override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

 private:
  SteadyClock::time_point start_ = SteadyClock::now();
};

TEST(PcThreads, AWavePlaysWhileAnotherThreadRendersTheCard) {
  testing::TempDir dir;
  dir.write("doe.wav", testing::makeWave({.samples = std::string(2000, '\xC0')}));
  YieldingClock clock;
  CellDisplay display;
  PosixFileSystem files;
  Runtime rt(clock, display, files, false);
  Mixer mixer;
  SimulatedPc pc{clock};
  mixer.addSource(&pc.audio());

  // Renders the time line 5 ms at a time, 10 ms behind, until it has passed `until`.
  std::atomic<std::int64_t> until{std::numeric_limits<std::int64_t>::max()};
  std::atomic<long> loudFrames{0};
  std::thread audio([&] {
    constexpr std::size_t chunk = 240;
    TimelineRenderer renderer(mixer, clock, 2 * chunk);
    std::vector<std::int16_t> out(chunk * outputChannels);
    while (renderer.position() < until) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(renderer.nanosecondsUntilReady(chunk)));
      renderer.pull(out.data(), chunk);
      for (std::size_t f = 0; f < chunk; ++f) loudFrames += out[2 * f] > 8000;
    }
  });

  WaveContext ctx(rt, pc, pc, [](const char*) { return std::optional<std::string>("A220 D1"); });
  std::string name;
  for (int call = 0; call < 2; ++call) playWave(ctx, name);
  until = frameAtNanoseconds(clock.programNanoseconds());
  audio.join();
  mixer.removeSource(&pc.audio());

  EXPECT_EQ(pc.endOfInterruptCount(), 2);
  EXPECT_EQ(pc.blocksInUse(), 0u);
  // Two playings of 2000 bytes at 1000000 / 91 bytes a second, at +64 steps of level.
  EXPECT_NEAR(static_cast<double>(loudFrames), 2 * 2000 * 91e-6 * outputSampleRate, 1500);
}

// The worst interleaving of the two threads: the card's audio is rendered between every two
// port accesses, as when the audio thread takes the lock at each chance it gets.
class RenderBetweenAccesses : public PortBus {
 public:
  explicit RenderBetweenAccesses(SimulatedPc& pc) : pc_(pc), mix_(chunk * outputChannels) {}
  std::uint8_t inPort(std::uint16_t port) override {
    const std::uint8_t value = pc_.inPort(port);
    render();
    return value;
  }
  void outPort(std::uint16_t port, std::uint8_t value) override {
    pc_.outPort(port, value);
    render();
  }

 private:
  // Runs ahead of program time as far as it likes.
  void render() {
    pc_.audio().render(mix_.data(), position_, chunk);
    position_ += chunk;
  }
  static constexpr std::size_t chunk = 512;
  std::int64_t position_ = 0;
  SimulatedPc& pc_;
  std::vector<std::int32_t> mix_;
};

TEST(PcThreads, ABlockTheAudioThreadFinishesAtOnceIsNotLostToTheFirstStatusRead) {
  for (int dataLength : {1, 7054}) {  // a last block of one byte plays within one render
    testing::TempDir dir;
    dir.write("doe.wav", testing::makeWave({.samples = std::string(dataLength, '\xC0')}));
    VirtualMachine vm;
    SimulatedPc pc{vm.clock};
    RenderBetweenAccesses bus(pc);
    WaveContext ctx(vm.rt, bus, pc, [](const char*) { return std::optional<std::string>("A220 D1"); });
    std::string name;
    EXPECT_NO_THROW(playWave(ctx, name)) << dataLength;
    EXPECT_EQ(testing::rowText(vm.rt.console.screen(), 1), "") << dataLength;
    EXPECT_EQ(pc.endOfInterruptCount(), 1) << dataLength;
  }
}

}  // namespace
}  // namespace tolvane
