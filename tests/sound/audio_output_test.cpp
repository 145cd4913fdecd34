#include "sound/audio_output.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

struct Rig {
  Rig() { mixer.addSource(&speaker); }
  ~Rig() {
    output.stop();
    mixer.removeSource(&speaker);
  }
  void playTone() {
    ASSERT_TRUE(speaker.tryQueue(twoKilohertz));
    speaker.startPlayer();
  }
  Mixer mixer;
  SpeakerQueue speaker;
  AudioOutput output{mixer};
};

TEST(AudioOutput, TheDiskDriverReceivesTheSpeakerSampleExact) {
  testing::TempDir dir;
  setDriver("disk", "SDL_DISKAUDIOFILE", dir.file("out.raw").c_str());
  {
    Rig rig;
    rig.output.start();
    ASSERT_TRUE(rig.output.usingDevice());
    ASSERT_NE(rig.output.device(), 0u);
    ASSERT_TRUE(waitUntil([&] { return rig.mixer.framesMixed() > 0; }));  // silence first
    rig.playTone();
    ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); }));
    // The silence checked after the tone must have been mixed; closing the device then
    // lets its thread write the buffer it holds.
    const std::uint64_t idleAt = rig.mixer.framesMixed();
    ASSERT_TRUE(waitUntil([&] { return rig.mixer.framesMixed() >= idleAt + 100; }));
  }
  const std::string raw = dir.read("out.raw");
  std::vector<std::int16_t> file(raw.size() / sizeof(std::int16_t));
  std::memcpy(file.data(), raw.data(), file.size() * sizeof(std::int16_t));

  SpeakerQueue reference;
  reference.tryQueue(twoKilohertz);
  reference.startPlayer();
  std::vector<std::int32_t> expected(2 * (toneFrames + 100), 0);
  reference.render(expected.data(), toneFrames + 100);

  std::size_t first = 0;
  while (first < file.size() && file[first] == 0) ++first;
  ASSERT_EQ(first % 2, 0u);
  ASSERT_GT(first, 0u);  // silence came before the tone
  ASSERT_GE(file.size(), first + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(file[first + i], expected[i]) << "sample " << i;
  for (std::size_t i = first + expected.size(); i < file.size(); ++i) ASSERT_EQ(file[i], 0) << "sample " << i;
}

TEST(AudioOutput, WithoutADeviceThePacingThreadKeepsTimeAndNothingIsPrinted) {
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
    std::string printed = printedDuring(dir, [&] { rig.output.start(); });
    EXPECT_FALSE(rig.output.usingDevice()) << c.driver;
    const auto began = Clock::now();
    rig.playTone();
    ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); })) << c.driver;
    // Paced in real time, not as fast as the machine can mix: the tone lasts 170 ms; the
    // margin leaves room for a pacer that woke late and catches up.
    EXPECT_GE(Clock::now() - began, 100ms) << c.driver;
    printed += printedDuring(dir, [&] { rig.output.stop(); });
    EXPECT_EQ(printed, "") << c.driver;
    if (c.variable != nullptr) unsetenv(c.variable);
  }
}

TEST(AudioOutput, AStalledDeviceIsCoveredByThePacingThreadUntilItCallsBackAgain) {
  testing::TempDir dir;
  setDriver("disk", "SDL_DISKAUDIOFILE", dir.file("out.raw").c_str());
  Rig rig;
  rig.output.start();
  ASSERT_TRUE(rig.output.usingDevice());
  SDL_PauseAudioDevice(rig.output.device(), 1);  // no more callbacks
  ASSERT_TRUE(waitUntil([&] { return !rig.output.usingDevice(); }));
  rig.playTone();
  ASSERT_TRUE(waitUntil([&] { return rig.speaker.isIdle(); }));
  SDL_PauseAudioDevice(rig.output.device(), 0);
  ASSERT_TRUE(waitUntil([&] { return rig.output.usingDevice(); }));
}

}  // namespace
}  // namespace tolvane
