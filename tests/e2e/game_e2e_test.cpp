// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program end to end: the built binary on a pseudo-terminal in a real emulator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/install_paths.h"
#include "app/score_file_hint.h"
#include "support/temp_dir.h"
#include "support/wave_file.h"
#include "support/vterm_harness.h"

namespace tolvane::testing {
namespace {

constexpr std::chrono::milliseconds settle{300};

// A small 8-bit mono wave of 400 samples at 8000 Hz.
std::string tinyWave() {
  WaveLayout w;
  w.sampleRate = w.byteRate = 8000;
  for (int i = 0; i < 400; ++i) w.samples += static_cast<char>(i % 20 < 10 ? 0xC0 : 0x40);
  return makeWave(w);
}

PtyOptions game(const TempDir& dir, bool withCard = false) {
  PtyOptions o{.argv = {TOLVANE_BINARY}, .workDir = dir.path()};
  if (withCard) {
    o.env["BLASTER"] = "A220 I5 D1 H5 P330 T6";
  } else {
    o.unsetEnv.push_back("BLASTER");
  }
  o.env["SDL_AUDIODRIVER"] = "dummy";
  return o;
}

// The error wait empties the keyboard after a short pause, so a key typed before it is
// lost: keep pressing until the program ends.
std::optional<int> pressUntilExit(PtySession& s, std::string_view key) {
  const auto deadline = std::chrono::steady_clock::now() + defaultWait;
  while (std::chrono::steady_clock::now() < deadline) {
    s.type(key);
    if (auto status = s.waitExit(std::chrono::milliseconds(250))) return status;
  }
  return std::nullopt;
}

void expectRestored(PtySession& s) {
  EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()))
      << "before: " << describeModes(s.modesBefore()) << "\nafter:  " << describeModes(s.modesNow());
  EXPECT_TRUE(s.screen().cursorVisible());
  EXPECT_FALSE(s.screen().usedAltScreen());
}

// The end of a stopped program: the error wait's key ends it with status 0, the terminal
// given back as it was.
void expectKeyEndsWithStatusZero(PtySession& s) {
  const auto status = pressUntilExit(s, "x");
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  expectRestored(s);
}

// Through the start-up to the first frame: the difficulty typed at the welcome screen.
void startPlaying(PtySession& s, std::string_view afterEnter = {}) {
  ASSERT_TRUE(s.waitForText("Well I wonder what you have to do in this game")) << s.screen().text();
  s.type("1");
  ASSERT_TRUE(s.waitForText("1)easy, 2)normal?? 1")) << s.screen().text();
  s.type(std::string("\r") + std::string(afterEnter));
}

std::string fiveDowns() {
  std::string d;
  for (int i = 0; i < 5; ++i) d += keys::down;
  return d;
}

TEST(GameE2e, FiveDownsEndThePlayInTheFifthFrame) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(game(dir));
  startPlaying(s, fiveDowns());
  ASSERT_TRUE(s.waitForText("CRASH! You get decked!")) << s.screen().text();
  ASSERT_TRUE(s.waitForText("No BLASTER Environment Variable Set!")) << s.screen().text();
  const auto status = s.waitExit();
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_EQ(s.row(10).substr(39), "CRASH! You get decked!");
  // Five frames at 30 a second, with two short tunes: well under a second survived.
  EXPECT_LT(std::stof(s.row(12).substr(0, 7)), 1.0f) << s.row(12);
  expectRestored(s);
}

// The whole sound chain: the game, the wave player's ports and DMA, the simulated card, the
// mixer and SDL's disk driver, which writes the device's output to a file. A card cut off
// from the output, or blocks that stutter, would pass every other test.
TEST(GameE2e, TheClosingWaveReachesTheAudioDeviceFiveTimesAtItsPitchAndLength) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  WaveLayout wave;
  wave.sampleRate = wave.byteRate = 8000;  // time constant 131: exactly 8000 a second
  wave.samples = sine(1000, 8000, 9000, 1);  // two blocks
  dir.write("doe.wav", makeWave(wave));
  PtyOptions o = game(dir, true);
  o.env["SDL_AUDIODRIVER"] = "disk";
  o.env["SDL_DISKAUDIOFILE"] = dir.file("out.raw");
  PtySession s(o);
  startPlaying(s, fiveDowns());
  ASSERT_TRUE(s.waitForText("CRASH! You get decked!")) << s.screen().text();
  const auto status = s.waitExit(std::chrono::milliseconds(30000));
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  for (int row = 13; row <= 25; ++row) EXPECT_EQ(s.row(row), "") << "row " << row << ": a wave-player message";

  const std::string raw = dir.read("out.raw");
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
    left.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) | static_cast<std::uint8_t>(raw[i + 1]) << 8));
  // Bursts of sound parted by 20 ms of silence; the last five are the wave (the chasers'
  // tunes may come before them).
  struct Burst {
    std::size_t begin, end;
  };
  std::vector<Burst> bursts;
  for (std::size_t f = 0; f < left.size(); ++f) {
    if (left[f] == 0) continue;
    if (!bursts.empty() && f - bursts.back().end < 960)
      bursts.back().end = f + 1;
    else
      bursts.push_back({f, f + 1});
  }
  ASSERT_GE(bursts.size(), 5u);
  for (std::size_t b = bursts.size() - 5; b < bursts.size(); ++b) {
    const Burst burst = bursts[b];
    // 9000 samples of 125 us: 1.125 s, and the half millisecond the last level takes to
    // fall; a program that wakes late at a block's end (a loaded machine) adds a little.
    // The first may begin with a chaser's tone that was sounding at the crash.
    const double seconds = static_cast<double>(burst.end - burst.begin) / 48000;
    EXPECT_GE(seconds, 1.123) << "burst " << b;
    if (b != bursts.size() - 5) {
      EXPECT_LE(seconds, 1.125 * 1.02) << "burst " << b;
    }
    // The pitch from the median distance of rising zero crossings, found to a fraction of
    // a frame, over the last 1.1 s.
    std::vector<double> rises, periods;
    for (std::size_t f = burst.end - 52800; f < burst.end; ++f)
      if (left[f - 1] < 0 && left[f] >= 0)
        rises.push_back(static_cast<double>(f - 1) + static_cast<double>(-left[f - 1]) / (left[f] - left[f - 1]));
    for (std::size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
    ASSERT_GT(periods.size(), 1000u) << "burst " << b;
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    EXPECT_NEAR(48000.0 / periods[periods.size() / 2], 1000, 2) << "burst " << b;
  }
}

TEST(GameE2e, ThePauseKeyHeldForMoreThanASecondEndsTheRunAsCheating) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  const std::string before = dir.read("tolvscor.dat");
  PtySession s(game(dir));
  startPlaying(s);
  ASSERT_TRUE(s.waitUntil([&] { return s.cell(22, 11) != U' '; })) << s.screen().text();
  s.type(keys::ctrlS);
  s.pump(std::chrono::milliseconds(1500));
  s.type(keys::ctrlS);
  const auto status = s.waitExit();
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  const std::string message = s.row(12).size() > 9 ? s.row(12).substr(9) : "";
  EXPECT_TRUE(message == "Ahhh! I caught you cheating!" || message == "Cheating are we?" ||
              message == "CHEATER ALLERT!" || message == "CHEATER!")
      << s.screen().text();
  EXPECT_EQ(s.screen().bells(), 3);
  EXPECT_EQ(dir.read("tolvscor.dat"), before);
  expectRestored(s);
}

TEST(GameE2e, AMissingScoreFileGivesTheReportAndWaitsForAKey) {
  TempDir dir;
  PtySession s(game(dir));
  ASSERT_TRUE(s.waitForText("Hit any key to return to system")) << s.screen().text();
  const std::string report = "File not found in line No line number in module TOLVANE  at address ";
  EXPECT_EQ(s.row(2).substr(0, report.size()), report);
  s.pump(settle);
  EXPECT_TRUE(s.running()) << "waits for a key";
  const auto status = pressUntilExit(s, "x");
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status);
  EXPECT_FALSE(dir.exists("tolvscor.dat"));
  expectRestored(s);
  // After the terminal is back, one line says what is missing where and how to start one.
  const std::string hint = missingScoreFileHint(dir.path(), installedShareDir) + "\r\n";
  const std::size_t at = s.output().find(hint);
  ASSERT_NE(at, std::string::npos) << s.output();
  EXPECT_EQ(at + hint.size(), s.output().size()) << "the last thing written";
}

TEST(GameE2e, MinusCPlaysInTheDirectoryGivenFromAnywhere) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n12.5\r\n");
  PtyOptions o = game(dir);
  o.workDir = "/";
  o.argv = {TOLVANE_BINARY, "-C", dir.path()};
  PtySession s(o);
  ASSERT_TRUE(s.waitForText("High score is held by Ann with a score of  12.5")) << s.screen().text();
  s.type(keys::ctrlC);
  expectKeyEndsWithStatusZero(s);
}

TEST(GameE2e, CtrlCAtTheDifficultyPromptStopsWithBreak) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n12.5\r\n");
  PtySession s(game(dir));
  ASSERT_TRUE(s.waitForText("Well I wonder")) << s.screen().text();
  s.type(" ");
  ASSERT_TRUE(s.waitForText("1)easy, 2)normal?? ")) << s.screen().text();
  s.type(keys::ctrlC);
  ASSERT_TRUE(s.waitForText("Hit any key to return to system")) << s.screen().text();
  EXPECT_TRUE(s.screen().contains("*Break*"));
  s.pump(settle);
  EXPECT_TRUE(s.running()) << "waits for a key";
  expectKeyEndsWithStatusZero(s);
}

TEST(GameE2e, AWholeGameFromStartUpToTheRewrittenFile) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Old\"\r\n0\r\n");
  dir.write("doe.wav", tinyWave());
  PtySession s(game(dir, true));
  ASSERT_TRUE(s.waitForText("High score is held by Old with a score of  0")) << s.screen().text();
  startPlaying(s, fiveDowns());
  ASSERT_TRUE(s.waitForText("You have the new high score? Name: ? ")) << s.screen().text();
  s.type("\"Ann, Bo\"\r");
  const auto status = s.waitExit(std::chrono::milliseconds(30000));
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  const std::string file = dir.read("tolvscor.dat");
  EXPECT_EQ(file.substr(0, 11), "\"Ann, Bo\"\r\n");
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  EXPECT_GT(std::stof(file.substr(11)), 0.0f);
  EXPECT_EQ(file.find('\r', 11), file.size() - 2) << "exactly two lines";
  // The last screen stays: the crash text, the time and the name typed.
  EXPECT_EQ(s.row(10).substr(39), "CRASH! You get decked!");
  EXPECT_EQ(s.row(13), "You have the new high score? Name: ? \"Ann, Bo\"");
  expectRestored(s);
}

TEST(GameE2e, AHighScoreNamePastedWholeIsKeptWhole) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Old\"\r\n0\r\n");
  PtySession s(game(dir));
  startPlaying(s, fiveDowns());
  ASSERT_TRUE(s.waitForText("You have the new high score? Name: ? ")) << s.screen().text();
  std::string name;
  for (int i = 0; i < 255; ++i) name += static_cast<char>('a' + i % 26);
  s.type(name + "\r");  // one write, as a terminal pastes it
  const auto status = s.waitExit();
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_EQ(dir.read("tolvscor.dat").substr(0, 259), "\"" + name + "\"\r\n");
  EXPECT_EQ(s.screen().bells(), 0) << "no key refused";
  expectRestored(s);
}

TEST(GameE2e, InsertModeShowsTheTerminalsBlockOverACharacterStillVisible) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n12.5\r\n");
  PtySession s(game(dir));
  ASSERT_TRUE(s.waitForText("Well I wonder")) << s.screen().text();
  s.type("a");
  ASSERT_TRUE(s.waitForText("1)easy, 2)normal?? a")) << s.screen().text();
  s.type(std::string("bc") + std::string(keys::left) + std::string(keys::left) +
         std::string(keys::insert) + "X");
  ASSERT_TRUE(s.waitUntil([&] {
    return s.screen().contains("1)easy, 2)normal?? aXbc") && s.screen().cursorVisible() &&
           s.screen().cursorShape() == 1;
  })) << "shape " << s.screen().cursorShape() << "\n" << s.screen().text();
  EXPECT_EQ(s.cell(s.screen().cursorRow(), s.screen().cursorCol()), U'b');
  s.type(keys::left);  // a movement ends insert mode: the underline again
  ASSERT_TRUE(s.waitUntil([&] { return s.screen().cursorShape() == 2; })) << s.screen().text();
  EXPECT_EQ(s.cell(s.screen().cursorRow(), s.screen().cursorCol()), U'X');
}

TEST(GameE2e, AltEnterAndAltBackspaceAtTheNamePromptRingAndKeepTheName) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Old\"\r\n0\r\n");
  PtySession s(game(dir));
  startPlaying(s, fiveDowns());
  ASSERT_TRUE(s.waitForText("You have the new high score? Name: ? ")) << s.screen().text();
  s.type("Ann\x1b\r");  // Alt+Enter, as a terminal sends it
  s.type("\x1b\x7f");   // Alt+Backspace
  ASSERT_TRUE(s.waitUntil([&] { return s.screen().bells() == 2; })) << s.screen().bells();
  EXPECT_TRUE(s.screen().contains("Name: ? Ann")) << s.screen().text();
  s.type("\r");
  const auto status = s.waitExit();
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_EQ(dir.read("tolvscor.dat").substr(0, 7), "\"Ann\"\r\n");
}

TEST(GameE2e, CtrlZSuspendsThePlayAndTheFrameGuardJudgesTheLongFrameAfterFg) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  const std::string before = dir.read("tolvscor.dat");
  PtySession s(game(dir));
  startPlaying(s);
  ASSERT_TRUE(s.waitUntil([&] { return s.cell(22, 11) != U' '; })) << s.screen().text();
  s.type("\x1a");
  ASSERT_TRUE(s.waitUntil([&] { return s.stopped(); })) << "Ctrl+Z did not suspend";
  ASSERT_TRUE(s.waitUntil([&] {
    return sameModes(s.modesBefore(), s.modesNow()) && s.screen().cursorVisible();
  })) << "the terminal is not the user's while stopped";
  s.pump(std::chrono::milliseconds(1200));
  EXPECT_TRUE(s.stopped());
  s.foreground();
  const auto status = s.waitExit();
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  const std::string message = s.row(12).size() > 9 ? s.row(12).substr(9) : "";
  EXPECT_TRUE(message == "Ahhh! I caught you cheating!" || message == "Cheating are we?" ||
              message == "CHEATER ALLERT!" || message == "CHEATER!")
      << s.screen().text();
  EXPECT_EQ(dir.read("tolvscor.dat"), before);
  expectRestored(s);
}

TEST(GameE2e, CtrlCEndsTheReadOfAScoreFileOfEndlessZeroBytesAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path() + "/tolvscor.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writeEnd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer from the start
  ASSERT_GE(writeEnd, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  // A generator of zero bytes, paced so that the reading goes on while Ctrl+C comes.
  std::thread generator([&] {
    const std::string zeros(16384, '\0');
    while (!stop.load()) {
      const ssize_t n = ::write(writeEnd, zeros.data(), zeros.size());
      if (n > 0) written += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  PtySession s(game(dir));
  ASSERT_TRUE(s.waitUntil([&] {
    int unread = 0;
    ::ioctl(writeEnd, FIONREAD, &unread);
    return written.load() - unread > 0;
  })) << "the program never read the file";
  const auto start = std::chrono::steady_clock::now();
  s.type(keys::ctrlC);
  const bool stopped = s.waitForText("*Break*", std::chrono::milliseconds(2000));
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  generator.join();
  ::close(writeEnd);
  ASSERT_TRUE(stopped) << s.screen().text();
  EXPECT_LT(took, std::chrono::milliseconds(100))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  expectKeyEndsWithStatusZero(s);
}

// The time survived as the screen shows it; -1 before it shows.
double shownTime(const PtySession& s) {
  const std::string text = s.row(22).size() > 4 ? s.row(22).substr(4) : "";
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? -1 : v;
}

bool judgedCheating(const PtySession& s) {
  const std::string message = s.row(12).size() > 9 ? s.row(12).substr(9) : "";
  return message.find("cheating") != std::string::npos || message.find("Cheating") != std::string::npos ||
         message.find("CHEATER") != std::string::npos;
}

// A terminal that stops reading for two seconds of play while its window is resized (each
// resize asks for a whole redraw, far more than the pty holds): the frames go on at their
// pace, so no frame-time check fires, and once the terminal reads again it soon shows the
// newest picture.
TEST(GameE2e, ATerminalThatStopsReadingDuringPlayCostsThePlayerNothing) {
  using namespace std::chrono_literals;
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtySession s(game(dir));
  startPlaying(s);
  ASSERT_TRUE(s.waitUntil([&] { return shownTime(s) >= 0.5; })) << s.screen().text();
  const double shownBefore = shownTime(s);
  const auto start = std::chrono::steady_clock::now();
  int unreadMost = 0;
  for (int i = 0; i < 20; ++i) {
    s.resize(25, 80 + i % 2);
    std::this_thread::sleep_for(100ms);
    unreadMost = std::max(unreadMost, s.unreadOutput());
  }
  s.resize(25, 80);
  EXPECT_GE(unreadMost, 4000) << "the pty never filled: the stall tested nothing";
  // Caught up: the time shown is the time now, give or take a few frames.
  const bool current = s.waitUntil([&] {
    const double played = shownBefore + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return judgedCheating(s) || s.screen().contains("CRASH!") ||
           (s.unreadOutput() == 0 && std::abs(shownTime(s) - played) < 0.3);
  });
  EXPECT_FALSE(judgedCheating(s)) << s.screen().text();
  EXPECT_TRUE(current) << shownTime(s) << "\n" << s.screen().text();
}

// A terminal whose locale is not UTF-8 gets only ASCII: the player's sun is a *.
TEST(GameE2e, InTheCLocaleThePlayerIsAStarAndNoByteIsBeyondAscii) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtyOptions options = game(dir);
  options.env["LC_ALL"] = "C";
  PtySession s(options);
  startPlaying(s);
  ASSERT_TRUE(s.waitUntil([&] { return s.cell(10, 40) == U'*'; })) << s.screen().text();
  const std::string& out = s.output();
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
}

// Ctrl+C typed into a terminal that no longer reads: "*Break*" cannot be shown, but the
// break goes its way and the next key ends the program.
TEST(GameE2e, CtrlCStopsTheGameWhenTheTerminalNoLongerReads) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n12.5\r\n");
  PtySession s(game(dir));
  ASSERT_TRUE(s.waitForText("Well I wonder")) << s.screen().text();
  ASSERT_TRUE(s.fillUntilBlocked()) << "never blocked writing";
  s.type(keys::ctrlC);
  std::optional<int> status;
  for (int i = 0; i < 50 && !status; ++i) {
    s.type("x");  // the error wait's key, typed until it is taken
    status = s.waitExitUnread(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_TRUE(sameModes(s.modesBefore(), s.modesNow()));
}

// Where a signal can find the game: each leaves the terminal in another state (the title
// waits for a key, play hides the cursor, the name prompt shows the editor's shape, the
// wave rests on the card, the error report waits for a key).
enum class Phase { title, play, namePrompt, wave, errorWait };
constexpr Phase phases[] = {Phase::title, Phase::play, Phase::namePrompt, Phase::wave,
                            Phase::errorWait};

const char* phaseName(Phase p) {
  switch (p) {
    case Phase::title: return "Title";
    case Phase::play: return "Play";
    case Phase::namePrompt: return "NamePrompt";
    case Phase::wave: return "Wave";
    case Phase::errorWait: return "ErrorWait";
  }
  return "?";
}

constexpr std::string_view keyboardQuery = "\x1b[?u", keyboardPush = "\x1b[>2u", keyboardPop = "\x1b[<u";

// Starts the game in `dir` and brings it to `phase`; the session is returned running there.
std::unique_ptr<PtySession> gameAt(const TempDir& dir, Phase phase) {
  if (phase != Phase::errorWait)
    dir.write("tolvscor.dat", phase == Phase::namePrompt ? "\"Old\"\r\n0\r\n" : "\"Ann\"\r\n99999\r\n");
  WaveLayout wave;
  wave.sampleRate = wave.byteRate = 8000;
  wave.samples = std::string(24000, '\x80');  // 3 s of each of the five rounds
  dir.write("doe.wav", makeWave(wave));
  PtyOptions o = game(dir, true);
  // The sanitizers' own crash handlers stand aside: the signal's default action is tested.
  for (const char* sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* given = std::getenv(sanitizer);
    o.env[sanitizer] = std::string(given ? given : "") +
                       ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:handle_sigtrap=0";
  }
  auto s = std::make_unique<PtySession>(o);
  // The terminal answers the keyboard protocol's query, so the game pushes its mode, which
  // every ending must pop again.
  EXPECT_TRUE(s->waitUntil([&] { return s->output().find(keyboardQuery) != std::string::npos; }));
  s->type("\x1b[?0u");
  EXPECT_TRUE(s->waitUntil([&] { return s->output().find(keyboardPush) != std::string::npos; }))
      << "the keyboard protocol's mode was not pushed";
  switch (phase) {
    case Phase::title:
      EXPECT_TRUE(s->waitForText("Well I wonder")) << s->screen().text();
      break;
    case Phase::play:
      startPlaying(*s);
      EXPECT_TRUE(s->waitUntil([&] { return s->cell(22, 11) != U' ' && !s->screen().cursorVisible(); }))
          << s->screen().text();
      break;
    case Phase::namePrompt:
      startPlaying(*s, fiveDowns());
      EXPECT_TRUE(s->waitUntil([&] {
        return s->screen().contains("Name: ? ") && s->screen().cursorShape() != 1;
      })) << s->screen().text();
      break;
    case Phase::wave:
      startPlaying(*s, fiveDowns());
      EXPECT_TRUE(s->waitForText("CRASH! You get decked!")) << s->screen().text();
      s->pump(settle);  // past the score file's read, into the first round
      break;
    case Phase::errorWait:
      EXPECT_TRUE(s->waitForText("Hit any key to return to system")) << s->screen().text();
      break;
  }
  return s;
}

struct SignalCase {
  int signal;
  const char* name;
};
// Every signal whose default action ends a process and that the older endings (TERM, INT,
// HUP, QUIT, SEGV, ABRT: the terminal tests) leave out.
constexpr SignalCase endingSignals[] = {
    {SIGUSR1, "Usr1"},     {SIGUSR2, "Usr2"},   {SIGPIPE, "Pipe"}, {SIGALRM, "Alrm"},
    {SIGXCPU, "Xcpu"},     {SIGVTALRM, "Vtalrm"}, {SIGPROF, "Prof"}, {SIGSYS, "Sys"},
    {SIGTRAP, "Trap"},     {SIGSTKFLT, "Stkflt"}, {SIGIO, "Io"},     {SIGPWR, "Pwr"},
    {SIGBUS, "Bus"},       {SIGFPE, "Fpe"},     {SIGILL, "Ill"},   {0, "RtMin"},
    {-1, "RtMax"}};
int signalNumber(const SignalCase& c) {
  return c.signal == 0 ? SIGRTMIN : c.signal == -1 ? SIGRTMAX : c.signal;
}

class EndingSignal : public ::testing::TestWithParam<std::tuple<SignalCase, Phase>> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndEndsByThatSignal) {
  const auto [which, phase] = GetParam();
  TempDir dir;  // where a core dump would land
  auto s = gameAt(dir, phase);
  ASSERT_TRUE(s->running()) << s->screen().text();
  const int sig = signalNumber(which);
  const std::size_t before = s->output().size();
  // ThreadSanitizer holds a signal back until the thread it reached next calls into it, and
  // one that reached a thread resting outside its calls can wait there: sent again until the
  // program ends (a second one is no different from the first).
  std::optional<int> status;
  for (int tries = 0; tries < 20 && !status; ++tries) {
    s->signal(sig);
    status = s->waitExit(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(status) << "did not end";
  EXPECT_TRUE(killedBy(*status, sig)) << describeStatus(*status);
  expectRestored(*s);
  EXPECT_EQ(s->screen().cursorShape(), 1) << "the terminal's own shape again";
  EXPECT_NE(s->output().find(keyboardPop, before), std::string::npos) << "the keyboard protocol's mode kept";
}

std::string signalCaseName(const ::testing::TestParamInfo<std::tuple<SignalCase, Phase>>& info) {
  return std::string(std::get<0>(info.param).name) + "In" + phaseName(std::get<1>(info.param));
}
INSTANTIATE_TEST_SUITE_P(EveryPhase, EndingSignal,
                         ::testing::Combine(::testing::ValuesIn(endingSignals), ::testing::ValuesIn(phases)),
                         signalCaseName);

// A file-size limit (ulimit -f, in 512-byte blocks under sh) that the score's rewrite passes
// makes its write fail: the report of a full disk and the key wait, the old file kept, the
// terminal as it was. The game ignores SIGXFSZ, so sent on its own it ends nothing either.
// A limit above the file's size is no hindrance.
TEST(GameE2e, AFileSizeLimitIsADiskFullReportAndTheOldScoreStays) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's runtime writes a file of its own at start-up, which the limit stops";
#endif
  for (const int blocks : {0, 1}) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    TempDir dir;
    dir.write("tolvscor.dat", "\"Old\"\r\n0\r\n");
    PtyOptions o = game(dir);
    o.argv = {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + "; exec " + TOLVANE_BINARY};
    PtySession s(o);
    ASSERT_TRUE(s.waitForText("Well I wonder")) << s.screen().text();
    s.signal(SIGXFSZ);
    startPlaying(s, fiveDowns());
    ASSERT_TRUE(s.waitForText("You have the new high score? Name: ? ")) << s.screen().text();
    s.type("Ann\r");
    if (blocks == 0) {
      ASSERT_TRUE(s.waitForText("Hit any key to return to system")) << s.screen().text();
      EXPECT_TRUE(s.screen().contains("Disk full in line")) << s.screen().text();
      s.pump(settle);
      EXPECT_TRUE(s.running()) << "waits for a key";
    }
    const auto status = blocks == 0 ? pressUntilExit(s, "x") : s.waitExit();
    ASSERT_TRUE(status) << s.screen().text();
    EXPECT_TRUE(exitedWith(*status, blocks == 0 ? 1 : 0)) << describeStatus(*status);
    const std::string file = dir.read("tolvscor.dat");
    if (blocks == 0) {
      EXPECT_EQ(file, "\"Old\"\r\n0\r\n");
    } else {
      EXPECT_EQ(file.substr(0, 7), "\"Ann\"\r\n");
    }
    expectRestored(s);
    EXPECT_EQ(s.screen().cursorShape(), 1);
  }
}

TEST(GameE2e, WithoutATerminalItSaysSoAndExitsWithStatusTwo) {
  const std::string command = std::string(TOLVANE_BINARY) + " </dev/null 2>&1 >/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) said += buffer;
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(said.rfind("tolvane: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// The shared libraries the program has mapped, one path per mapping line.
std::string mappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line, libraries;
  while (std::getline(maps, line)) {
    if (line.find(".so") != std::string::npos) libraries += line.substr(line.find('/')) + "\n";
  }
  return libraries;
}

// A terminal game without sound starts as a plain terminal program does: SDL, and what it
// pulls in, are loaded only once the sound output finds a device.
TEST(GameE2e, AtTheTitleSdlIsMappedOnlyWhenTheSoundFindsADevice) {
  if (access("/dev/snd", F_OK) == 0) GTEST_SKIP() << "this machine has a sound card: sound is always possible";
  struct Case {
    const char* driver;  // SDL_AUDIODRIVER, or none
    bool sdlMapped;
  };
  for (const Case c : {Case{nullptr, false}, Case{"dummy", true}}) {
    SCOPED_TRACE(c.driver != nullptr ? c.driver : "no driver");
    TempDir dir;
    dir.write("tolvscor.dat", "\"Ann\"\r\n12.5\r\n");
    PtyOptions o = game(dir);
    o.unsetEnv.insert(o.unsetEnv.end(), {"SDL_AUDIODRIVER", "PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY"});
    if (c.driver != nullptr) o.env["SDL_AUDIODRIVER"] = c.driver; else o.env.erase("SDL_AUDIODRIVER");
    o.env["XDG_RUNTIME_DIR"] = dir.path();  // no sound server's socket there
    PtySession s(o);
    ASSERT_TRUE(s.waitForText("Well I wonder what you have to do in this game")) << s.screen().text();
    const std::string libraries = mappedLibraries(s.pid());
    ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libSDL2") != std::string::npos, c.sdlMapped) << libraries;
    if (!c.sdlMapped) {
      for (const char* heavy : {"libasound", "libpulse", "libX11", "libwayland"})
        EXPECT_EQ(libraries.find(heavy), std::string::npos) << heavy << " in\n" << libraries;
    }
    s.type(keys::ctrlC);
    expectKeyEndsWithStatusZero(s);
  }
}

}  // namespace
}  // namespace tolvane::testing
