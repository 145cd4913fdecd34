// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/play_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "console/fatal_error.h"
#include "host/pc/simulated_pc.h"
#include "wave/dma_block.h"
#include "host/virtual_host.h"
#include "support/temp_dir.h"
#include "wave/wave_messages.h"
#include "wave/wave_test_support.h"

#define DOE_WAV_NO_MAIN
#include "../../data/make_doe_wav.cpp"

namespace tolvane {
namespace {

using testing::out;
using testing::sine;
using testing::WaveLayout;

// The simulated card answers at this base and on this DMA channel. Tests that need it to fail
// change one of them: A240 finds no card to reset, and D3 waits on a channel the card does not
// use.
constexpr const char* factorySetting = "A220 I5 D1 H5 P330 T6";

// The whole chain: the virtual machine, the simulated PC on its mixer, a recording bus.
struct Player {
  testing::TempDir dir;
  VirtualMachine vm;
  // The PC runs on the virtual machine's clock, so the time playWave spends waiting is also the
  // time in which the card plays.
  SimulatedPc pc{vm.clock};
  RecordingPortBus bus{pc};
  std::optional<std::string> blaster = factorySetting;
  // The lookup reads `blaster` when it is called, so a test may change the setting after building
  // the Player. Names other than BLASTER come back as absent.
  WaveContext ctx{vm.rt, bus, pc, [this](const char* name) {
                    return std::string(name) == "BLASTER" ? blaster : std::nullopt;
                  }};
  // A path other than the one played, so the tests can see that playWave replaces the caller's
  // name with "doe.wav".
  std::string name = "c:\\windows\\sound\\boot.wav";

  Player() { vm.mixer.addSource(&pc.audio()); }
  // `pc` is declared after `vm` and is destroyed first, so its audio has to leave the mixer here,
  // before the mixer is left with a pointer to a dead source.
  ~Player() { vm.mixer.removeSource(&pc.audio()); }

  std::string line() const { return testing::rowText(vm.rt.console.screen(), 1); }
  // Runs playWave and returns the message it ended with ("" when it returned).
  std::string play() {
    // Only EndProgram is turned into text. A FatalError passes through to the tests that check its
    // number.
    try {
      playWave(ctx, name);
    } catch (const EndProgram&) {
      return line();
    }
    return "";
  }
  std::vector<std::uint8_t> dspBytes() const {
    std::vector<std::uint8_t> sent;
    for (const PortAccess& a : bus.log())
      if (a.kind == PortAccess::Kind::out && a.port == 0x22C) sent.push_back(a.value);
    return sent;
  }
  int count(const PortAccess& access) const {
    const std::vector<PortAccess> log = bus.log();
    return static_cast<int>(std::count(log.begin(), log.end(), access));
  }
};

TEST(PlayWave, EveryMessageWhereItBelongs) {
  struct Case {
    std::optional<std::string> blaster;
    bool writeFile;
    const char* message;
    // The base left in the settings, which also holds the reader's codes: 0 for no usable
    // variable, -1 and -2 for its two refusals. A channel of 5 passes the reader and is refused
    // afterwards, so the base is already 0x220.
    std::int16_t basePort;
    // Setting errors must show up before the hardware is touched. A bad file is noticed only after
    // the card's reset, so that row has port traffic.
    bool portsTouched;
  } cases[] = {
      {std::nullopt, true, wave_text::noBlasterVariable, 0, false},
      {"", true, wave_text::noBlasterVariable, 0, false},
      {"ACB I5 D1", true, wave_text::noPortBase, -1, false},
      {"A220 I5 D9", true, wave_text::badDmaChannel, -2, false},
      {"A220 I5 D5", true, wave_text::highDmaChannel, 0x220, false},
      {"A240 I5 D1", true, wave_text::cardWouldNotReset, 0x240, true},
      {factorySetting, false, wave_text::badWaveFormat, 0x220, true},
  };
  for (const auto& c : cases) {
    Player p;
    p.blaster = c.blaster;
    // Without the file the header reader finds an empty one and reports a bad format.
    if (c.writeFile) p.dir.write("doe.wav", testing::makeWave({.samples = std::string(10, '\x80')}));
    EXPECT_EQ(p.play(), c.message) << c.message;
    EXPECT_EQ(p.ctx.settings.basePort, c.basePort) << c.message;
    EXPECT_EQ(p.ctx.settings.repeatCount, 1) << c.message;
    EXPECT_EQ(!p.bus.log().empty(), c.portsTouched) << c.message;
  }
  Player missing;
  missing.play();
  EXPECT_TRUE(missing.dir.exists("doe.wav")) << "created empty by the header reader";
  EXPECT_EQ(missing.dir.read("doe.wav"), "");
  EXPECT_EQ(missing.name, "doe.wav");
}

TEST(PlayWave, BlocksOfAtMost7053BytesAndOneEndOfInterruptPerPlaying) {
  struct Case {
    int dataLength;
    // The expected split of the data: 7054 bytes leave a second block of one byte, and no data
    // means no blocks at all, though the speaker commands and the end of interrupt still go out.
    std::vector<int> blocks;
  } cases[] = {{7053, {7053}}, {7054, {7053, 1}}, {15000, {7053, 7053, 894}}, {1, {1}}, {0, {}}};
  for (const auto& c : cases) {
    Player p;
    p.dir.write("doe.wav", testing::makeWave({.samples = std::string(c.dataLength, '\x80')}));
    // The second call on the same Player shows that the first left no open file, held block or
    // changed setting that would alter the sequence.
    for (int call = 1; call <= 2; ++call) {
      p.bus.clear();
      EXPECT_EQ(p.play(), "") << c.dataLength;
      EXPECT_EQ(p.name, "doe.wav");
      std::vector<std::uint8_t> dsp = {0xD1};
      for (std::size_t b = 0; b < c.blocks.size(); ++b) {
        // The time constant goes out with the first block only; the later ones keep it.
        if (b == 0) dsp.insert(dsp.end(), {0x40, 165});
        // The DSP takes the length less one, low byte first: 7053 becomes 7052 = 0x1B8C, sent as
        // 0x8C, 0x1B.
        const int count = c.blocks[b] - 1;
        dsp.insert(dsp.end(), {0x14, static_cast<std::uint8_t>(count & 0xFF),
                               static_cast<std::uint8_t>(count >> 8)});
      }
      dsp.push_back(0xD3);
      EXPECT_EQ(p.dspBytes(), dsp) << c.dataLength << " call " << call;
      const std::vector<PortAccess> log = p.bus.log();
      EXPECT_EQ(p.count(out(0x20, 0x20)), 1) << c.dataLength;
      // Choosing mixer register 0x22 marks the mixer set-up, which belongs to the first block and
      // so is missing when there is none.
      EXPECT_EQ(p.count(out(0x224, 0x22)), c.blocks.empty() ? 0 : 1) << c.dataLength;
      // Masking channel 1 opens the programming of each block, so these writes count the blocks.
      EXPECT_EQ(p.count(out(0x0A, 0x05)), static_cast<int>(c.blocks.size())) << c.dataLength;
      // The end of interrupt follows the last block and precedes the speaker off.
      const auto eoi = std::find(log.begin(), log.end(), out(0x20, 0x20));
      // Stops the test here if the write is missing, since the count below starts from this
      // position.
      ASSERT_NE(eoi, log.end());
      EXPECT_EQ(std::count(eoi, log.end(), out(0x0A, 0x05)), 0) << c.dataLength;
      // The PC's own counter is not reset by clearing the log, so it grows by one with each call.
      EXPECT_EQ(p.pc.endOfInterruptCount(), call);
    }
    EXPECT_EQ(p.pc.blocksInUse(), 0u);
    EXPECT_FALSE(p.pc.cardSpeakerOn());
    EXPECT_TRUE(p.vm.rt.files.openNumbers().empty());
  }
}

TEST(PlayWave, LyingLengthsPlayZerosOrEndInTheirErrors) {
  Player p;
  // The header promises 2000 bytes but the file holds 100.
  p.dir.write("doe.wav", testing::makeWave({.dataLength = 2000, .samples = std::string(100, '\x80')}));
  EXPECT_EQ(p.play(), "");
  // The 0.1 s reset hold plus 2000 bytes at 91 microseconds, about 0.28 s in all; the 100 real
  // bytes alone would take 0.009 s.
  EXPECT_NEAR(p.vm.clock.elapsedSeconds(), 0.1 + 2000 * 91e-6, 0.01) << "the missing bytes play";

  struct Case {
    std::int32_t dataLength;
    int error;
  } cases[] = {{-5, err::illegalFunctionCall},
               {-32768, err::illegalFunctionCall},
               {-32769, err::overflow},
               {static_cast<std::int32_t>(0x80000000u), err::overflow}};
  for (const auto& c : cases) {
    Player q;
    q.dir.write("doe.wav", testing::makeWave({.dataLength = c.dataLength}));
    try {
      q.play();
      ADD_FAILURE() << c.dataLength;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.number(), c.error) << c.dataLength;
    }
  }

  Player late;  // the data starts at 32767: the seek position leaves 16 bits
  // The RIFF header takes 12 bytes, the fmt chunk 8 + 32739 and the data chunk's header 8, which
  // puts 32767 bytes before the first sample.
  late.dir.write("doe.wav", testing::makeWave({.fmtLength = 16 + 32723,
                                                .extraFormat = std::string(32723, '\0'),
                                                .samples = std::string(10, '\x80')}));
  try {
    late.play();
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.number(), err::overflow);
  }
}

// Memory from the heap, for a machine whose controller finishes every block at once.
class HeapMemory : public DmaMemory {
 public:
  std::optional<DmaBlock> allocate(std::size_t size) override {
    bytes_.assign(size, 0);
    // 0x1000:0 is the linear address 0x10000, the start of a 64 KB page, so a block of up to that
    // size does not cross a page boundary.
    return DmaBlock{0x1000, 0, bytes_};
  }
  void release(const DmaBlock&) override {}

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST(PlayWave, APlayingOfMoreThan32767BlocksOverflowsAsBlock32768Begins) {
  testing::TempDir dir;
  VirtualMachine vm;
  testing::ScriptedBus machine;
  int blocksPlayed = 0;
  // Port 0x22E is also polled during the reset. Reads count as played blocks only after the reset
  // has fetched its 0xAA.
  bool resetDone = false;
  machine.answer = [&](std::uint16_t port) -> std::uint8_t {
    if (port == 0x22A) {
      resetDone = true;
      return 0xAA;
    }
    if (port == 0x22E && resetDone) ++blocksPlayed;  // the acknowledgement after each block
    return port == 0x22C ? 0x7F : 0xFF;                // ready, and every terminal count set
  };
  HeapMemory memory;
  WaveContext ctx(vm.rt, machine, memory,
                  [](const char*) { return std::optional<std::string>("A220 D1"); });
  // 32767 full blocks and one byte more, so a block 32768 is due, a number that 16 signed bits
  // cannot hold. The file itself carries no samples. At the card's real pace the 231 million bytes
  // would take almost six hours of simulated time, hence the scripted machine.
  dir.write("doe.wav", testing::makeWave({.dataLength = 32767 * 7053 + 1}));
  std::string name;
  try {
    playWave(ctx, name);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.number(), err::overflow);
  }
  // All the blocks that can be numbered were played; the error comes before the next one is
  // acknowledged.
  EXPECT_EQ(blocksPlayed, 32767);
}

TEST(PlayWave, AChannelTheCardIsNotOnEndsAtTheBoundInsteadOfHanging) {
  Player p;
  // The card plays on channel 1, so channel 3 does not reach its terminal count.
  p.blaster = "A220 I5 D3";
  p.dir.write("doe.wav", testing::makeWave({.samples = std::string(1000, '\x80')}));
  EXPECT_EQ(p.play(), wave_text::dmaTimedOut);
  // The reset's hold, then the bound: the first hundredth of the time of day beyond it.
  EXPECT_GT(p.vm.clock.elapsedSeconds(), 0.1 + dmaWaitMinimumSeconds);
  EXPECT_LE(p.vm.clock.elapsedSeconds(), 0.1 + dmaWaitMinimumSeconds + 0.01 + 1e-6);
}

// The pitch (from the median distance of rising zero crossings, so the short pauses between
// blocks do not count) and the span of sound in one channel of the captured output.
struct Heard {
  double hz = 0, seconds = 0;
};
Heard listen(const std::vector<std::int16_t>& captured, int channel) {
  // The capture holds left and right samples in turn, two to a frame.
  const std::size_t frames = captured.size() / 2;
  auto at = [&](std::size_t f) { return captured[2 * f + channel]; };
  // Starting values that cross over: if nothing is louder than the threshold, `last` stays below
  // `first` and the result is all zeros.
  std::size_t first = frames, last = 0;
  for (std::size_t f = 0; f < frames; ++f)
    if (std::abs(at(f)) > 4000) {
      first = std::min(first, f);
      last = f;
    }
  std::vector<double> rises;
  // The crossing is placed between two samples by a straight line: from -300 to 100 it lies 300 /
  // 400 = 0.75 of the way. Whole sample positions would be too coarse for the half per cent the
  // pitch is checked to.
  for (std::size_t f = first + 1; f <= last; ++f)
    if (at(f - 1) < 0 && at(f) >= 0)
      rises.push_back(static_cast<double>(f - 1) + static_cast<double>(-at(f - 1)) / (at(f) - at(f - 1)));
  std::vector<double> periods;
  for (std::size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
  if (periods.empty() || last < first) return {};
  // Only the middle element has to be in its place, so a full sort is not needed.
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return {outputSampleRate / periods[periods.size() / 2],
          static_cast<double>(last - first) / outputSampleRate};
}

TEST(PlayWave, TheCardPlays440HzForTheFilesLength) {
  struct Case {
    const char* name;
    int sampleRate, channels;
    // The time constant counts whole microseconds per byte, so the card's rate is slightly off the
    // file's: 11025 becomes 1000000 / 91 = 10989. In stereo a frame takes two bytes, hence the
    // division by 2.
    double cardFrameRate;  // what the time constant makes of it
  } cases[] = {
      {"mono, normal", 11025, 1, 1e6 / 91},
      {"stereo, high-speed", 11025, 2, 1e6 / 45 / 2},
      {"mono, high-speed", 22050, 1, 1e6 / 45},
      {"stereo at 22050", 22050, 2, 1e6 / 23 / 2},
  };
  for (const auto& c : cases) {
    Player p;
    // Half a second of sound.
    const int frames = c.sampleRate / 2;
    p.dir.write("doe.wav",
                testing::makeWave({.channels = static_cast<std::int16_t>(c.channels),
                                   .sampleRate = c.sampleRate,
                                   .byteRate = c.sampleRate * c.channels,
                                   .samples = sine(440, c.sampleRate, frames, c.channels, 660)}));
    // Has to be on before playing, as the output is gathered while the clock runs.
    p.vm.clock.capture = true;
    EXPECT_EQ(p.play(), "") << c.name;
    // The pitch shifts with the rate: for the first row 10989 / 11025 = 0.9967, so 440 Hz is heard
    // as about 438.6.
    const double scale = c.cardFrameRate / c.sampleRate;
    const Heard left = listen(p.vm.clock.captured, 0);
    EXPECT_NEAR(left.hz, 440 * scale, 440 * scale * 0.005) << c.name;
    // Apart from matching the computed shift, the pitch must stay within 2 per cent of the true
    // note; the widest row, stereo at 22050, is about 1.4 per cent flat.
    EXPECT_NEAR(left.hz, 440, 440 * 0.02) << c.name;
    EXPECT_NEAR(left.seconds, frames / c.cardFrameRate, 0.01) << c.name;
    const Heard right = listen(p.vm.clock.captured, 1);
    // A mono file sounds the same on both sides, while the stereo files carry 660 Hz on the right,
    // which would expose swapped or merged channels.
    const double rightHz = c.channels == 2 ? 660 : 440;
    EXPECT_NEAR(right.hz, rightHz * scale, rightHz * scale * 0.005) << c.name;
  }
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// the size check in the test below then reports.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(PlayWave, DoeWavPlaysFiveTimesInAboutTwoAndAHalfSeconds) {
  const std::string doe = fileBytes(std::string(TOLVANE_SOURCE_DIR) + "/data/doe.wav");
  const std::vector<std::uint8_t> made = doe_wav::makeDoeWav();
  // The loop below indexes both by the same position, so a difference in size has to stop the test
  // first.
  ASSERT_EQ(doe.size(), made.size()) << "data/doe.wav comes from data/make_doe_wav.cpp";
  // The 44 header bytes must match exactly. Samples may differ by one, which leaves room for
  // rounding in the computed sound.
  for (std::size_t i = 0; i < made.size(); ++i)
    ASSERT_LE(std::abs(static_cast<std::uint8_t>(doe[i]) - made[i]), i < 44 ? 0 : 1) << i;

  Player p;
  p.dir.write("doe.wav", doe);
  p.vm.clock.capture = true;
  for (int call = 0; call < 5; ++call) EXPECT_EQ(p.play(), "");
  // Each playing resets the card again and holds the reset for 0.1 s, which is not part of the
  // sound.
  const double resetHolds = 5 * 0.1;
  EXPECT_NEAR(p.vm.clock.elapsedSeconds() - resetHolds, 2.5, 0.05);
  EXPECT_EQ(p.pc.endOfInterruptCount(), 5);
  // The log is not cleared between the calls, so it holds the commands of all five.
  EXPECT_EQ(p.count(out(0x22C, 0x40)), 5) << "every playing sets the time constant";
  const Heard heard = listen(p.vm.clock.captured, 0);
  // The span runs from the first loud sample to the last, with the reset holds in between. Four
  // playings would cover at most 4 * 0.5 + 3 * 0.1 = 2.3 s, so passing 2.5 needs sound in the
  // first and the fifth.
  EXPECT_GT(heard.seconds, 2.5) << "the bell sounds in every playing";
}

}  // namespace
}  // namespace tolvane
