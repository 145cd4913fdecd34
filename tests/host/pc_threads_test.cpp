#include "host/pc/simulated_pc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  SimulatedPc pc;
  mixer.addSource(&pc.audio());

  std::atomic<bool> stop{false};
  std::atomic<long> loudFrames{0};
  std::thread audio([&] {
    constexpr std::size_t chunk = 240;  // 5 ms
    std::vector<std::int16_t> out(chunk * outputChannels);
    auto next = SteadyClock::now();
    while (!stop) {
      mixer.mix(out.data(), chunk);
      for (std::size_t f = 0; f < chunk; ++f) loudFrames += out[2 * f] > 8000;
      next += std::chrono::microseconds(5000);
      std::this_thread::sleep_until(next);
    }
  });

  WaveContext ctx(rt, pc, pc, [](const char*) { return std::optional<std::string>("A220 D1"); });
  std::string name;
  for (int call = 0; call < 2; ++call) playWave(ctx, name);
  stop = true;
  audio.join();
  mixer.removeSource(&pc.audio());

  EXPECT_EQ(pc.endOfInterruptCount(), 2);
  EXPECT_EQ(pc.blocksInUse(), 0u);
  // Two playings of 2000 bytes at 1000000 / 91 bytes a second, at +64 steps of level.
  EXPECT_NEAR(static_cast<double>(loudFrames), 2 * 2000 * 91e-6 * outputSampleRate, 1500);
}

}  // namespace
}  // namespace tolvane
