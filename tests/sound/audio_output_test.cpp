// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/audio_output.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sound/speaker.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr SpeakerEntry twoKilohertz{SpeakerEntryKind::tone, 99, 596};
constexpr std::size_t toneFrames = 8156;  // 99 periods

// Generous: only a hang fails it.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void setDriver(const char* driver, const char* variable = nullptr, const char* value = nullptr) {
  setenv("SDL_AUDIODRIVER", driver, 1);
  if (variable != nullptr) setenv(variable, value, 1);
}

// Everything written to standard output and error while `action` runs.
std::string printedDuring(const testing::TempDir& dir, const std::function<void()>& action) {
  const std::string path = dir.file("printed.txt");
  std::fflush(stdout);
  std::fflush(stderr);
  const int sink = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::dup2(sink, 1);
  ::dup2(sink, 2);
  action();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(sink);
  return dir.read("printed.txt");
}

// Program time is the machine's monotonic clock, as on the real host.
class MonotonicClock : public tolvane::Clock {
 public:
  double timeOfDay() override { return 0; }
  void idle() override {}
};

struct Rig {
  explicit Rig(int bufferFrames = AudioOutput::deviceBufferFrames, double restSeconds = AudioOutput::deviceRestSeconds)
      : output(mixer, clock, bufferFrames, restSeconds) {
    mixer.addSource(&speaker);
  }
  ~Rig() {
    output.stop();
    mixer.removeSource(&speaker);
  }
  void playTone(int tones = 1) {
    for (int i = 0; i < tones; ++i) ASSERT_TRUE(speaker.tryQueue(twoKilohertz));
    speaker.startPlayer();
  }
  MonotonicClock clock;
  Mixer mixer;
  SpeakerQueue speaker{clock};
  AudioOutput output;
};

std::vector<std::int16_t> readRaw(const testing::TempDir& dir, const char* name) {
  const std::string raw = dir.read(name);
  std::vector<std::int16_t> samples(raw.size() / sizeof(std::int16_t));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(std::int16_t));
  return samples;
}

// The device's whole output goes to a file, stretch after stretch of the time line: two
// tones queued back to back come out as one unbroken 2 kHz wave of their two lengths,
// whatever the device's buffer, and the output falls silent after them.
TEST(AudioOutput, TheDiskDriverPlaysTheTimeLineWithoutAGap) {
  for (int buffer : {512, 1024}) {
    testing::TempDir dir;
    setDriver("disk", "SDL_DISKAUDIOFILE", dir.file("out.raw").c_str());
    {
      Rig rig(buffer);
      rig.output.start();
      ASSERT_TRUE(rig.output.usingDevice());
      EXPECT_EQ(rig.output.latencyFrames(), outputLatencyFrames(rig.output.deviceFrames()));
      std::this_thread::sleep_for(30ms);  // silence first
      rig.playTone(2);
      ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); }));
      // Until the output has played past the end, and then a buffer more.
      const auto heardBy = Clock::now() + std::chrono::nanoseconds(nanosecondsAtFrame(3 * rig.output.latencyFrames()));
      std::this_thread::sleep_until(heardBy);
    }
    const std::vector<std::int16_t> file = readRaw(dir, "out.raw");
    // Frames past half the speaker's level sound (a band-limited edge crosses there).
    auto sounds = [](std::int16_t sample) { return std::abs(sample) > speakerAmplitude / 2; };
    std::size_t first = 0;
    while (first < file.size() && !sounds(file[first])) ++first;
    std::size_t last = file.size();
    while (last > first && !sounds(file[last - 1])) --last;
    ASSERT_GT(first, 0u) << buffer;  // silence came before the tones
    ASSERT_LT(last, file.size()) << buffer;  // and after them
    const std::size_t frames = (last - first) / 2;
    EXPECT_NEAR(static_cast<double>(frames), 2.0 * toneFrames, 2) << buffer;
    std::size_t longestZeros = 0, zeros = 0, rises = 0;
    for (std::size_t i = first; i < last; i += 2) {
      zeros = sounds(file[i]) ? 0 : zeros + 1;
      longestZeros = std::max(longestZeros, zeros);
      if (i >= first + 2 && file[i - 2] < 0 && file[i] >= 0) ++rises;
    }
    EXPECT_LE(longestZeros, 1u) << buffer;  // an edge met halfway, no gap
    EXPECT_NEAR(static_cast<double>(rises) * outputSampleRate / static_cast<double>(frames), 1193180.0 / 596, 15) << buffer;
  }
}

// Threads of this process, and of those the ones SDL started (their names begin "SDL").
// A thread already joined can stay listed for a moment while the kernel finishes its exit
// (a loaded machine shows it); it is exiting by then and is not counted.
struct Threads {
  int all = 0, sdl = 0;
};
bool exiting(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // gone already
  std::istringstream after(line.substr(line.rfind(')') + 1));
  char state = 0;
  long skip = 0;
  unsigned long flags = 0;
  after >> state >> skip >> skip >> skip >> skip >> skip >> flags;
  constexpr unsigned long processExiting = 0x4;  // PF_EXITING
  return state == 'Z' || state == 'X' || (flags & processExiting) != 0;
}
Threads threads() {
  Threads n;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (exiting(task.path())) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++n.all;
    n.sdl += name.rfind("SDL", 0) == 0;
  }
  return n;
}
int sdlThreads() { return threads().sdl; }

// Without a device nothing of the audio side runs, not even while a tone sounds: the tone
// still takes its program time, and nothing is printed on the game's screen.
TEST(AudioOutput, WithoutADeviceNothingRunsAndNothingIsPrinted) {
  struct Case {
    const char* driver;
    const char* variable;
    const char* value;
  };
  // An ALSA that loads and then cannot open (as on a headless machine, where it complains
  // on stderr), and a driver that does not exist at all.
  const Case cases[] = {{"alsa", "AUDIODEV", "tolvane_no_such_pcm"}, {"tolvane_no_such_driver", nullptr, nullptr}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    setDriver(c.driver, c.variable, c.value);
    Rig rig;
    // A runtime may start a helper of its own with the first thread (ThreadSanitizer
    // does): one thread started and joined first, so the count sees only the output's.
    std::thread([] {}).join();
    const int before = threads().all;
    std::string printed = printedDuring(dir, [&] { rig.output.start(); });
    EXPECT_FALSE(rig.output.usingDevice()) << c.driver;
    const auto began = Clock::now();
    rig.playTone();
    EXPECT_EQ(threads().all, before) << c.driver << ": no thread of its own";
    ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); })) << c.driver;
    EXPECT_GE(Clock::now() - began, 160ms) << c.driver;  // the tone's 170 ms of program time
    EXPECT_EQ(rig.mixer.framesMixed(), 0u) << c.driver << ": nobody hears it, nothing is mixed";
    printed += printedDuring(dir, [&] { rig.output.stop(); });
    EXPECT_EQ(printed, "") << c.driver;
    if (c.variable != nullptr) unsetenv(c.variable);
  }
}

// An open device's thread wakes once a buffer, sound or not: after a rest of silence the
// device is closed, and the next sound opens it again and is heard.
TEST(AudioOutput, ADeviceRestsWhileNothingSoundsAndOpensAgainForTheNextSound) {
  setDriver("dummy");
  Rig rig(AudioOutput::deviceBufferFrames, 0.2);
  rig.output.start();
  ASSERT_TRUE(rig.output.usingDevice());
  EXPECT_TRUE(waitUntil([] { return sdlThreads() >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return !rig.output.usingDevice(); }));
  EXPECT_EQ(sdlThreads(), 0) << "only the output's own thread is left, asleep";
  const std::uint64_t mixed = rig.mixer.framesMixed();
  rig.playTone();
  ASSERT_TRUE(waitUntil([&] { return rig.output.usingDevice(); }));
  ASSERT_TRUE(waitUntil([&] { return rig.mixer.framesMixed() >= mixed + toneFrames; }));
  ASSERT_TRUE(waitUntil([&] { return !rig.output.usingDevice(); })) << "and rests again";
}

// A device that stops calling back holds up nothing: the speaker runs on program time.
TEST(AudioOutput, AStalledDeviceHoldsUpNoWait) {
  testing::TempDir dir;
  setDriver("disk", "SDL_DISKAUDIOFILE", dir.file("out.raw").c_str());
  Rig rig;
  rig.output.start();
  ASSERT_TRUE(rig.output.usingDevice());
  SDL_PauseAudioDevice(rig.output.device(), 1);
  const std::uint64_t mixed = rig.mixer.framesMixed();
  const auto began = Clock::now();
  rig.playTone();
  ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); }));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 160ms);
  EXPECT_LT(took, 2s);
  EXPECT_LE(rig.mixer.framesMixed(), mixed + 2 * static_cast<std::uint64_t>(rig.output.deviceFrames()));
}

}  // namespace
}  // namespace tolvane
