// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/end_of_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "console/number_format.h"
#include "game/game_texts.h"
#include "game_machine.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "support/wave_file.h"

namespace tolvane::testing {
namespace {

const std::string namePrompt = std::string(text::namePrompt) + "? ";

// The shortest game: five Downs walk the player onto chaser 3 in the fifth frame.
void walkIntoChaserThree(GameMachine& m) {
  const double play = m.answerDifficulty("1");
  for (int i = 0; i < 5; ++i) m.press(play, arrowKey(scan::down));
}

// A small 8-bit mono wave of 800 samples at 8000 Hz.
std::string tinyWave() {
  WaveLayout w;
  w.sampleRate = w.byteRate = 8000;
  for (int i = 0; i < 800; ++i) w.samples += static_cast<char>(i % 8 < 4 ? 0xF0 : 0x10);
  return makeWave(w);
}

std::string scoreLine(float score) { return freeFormat(score).substr(1) + "\r\n"; }

// The shortest game's last frame (the same in every run).
FrameRecord shortestGame() {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.play();
  return m.frames.back();
}

TEST(EndOfGame, ANewHighScoreAsksForTheNameAndRewritesTheFile) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Old\"\r\n0\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.type(1.0, "\"Ann, Bo\"\r");
  EXPECT_EQ(m.play(), exitNormal);
  const float elapsed = m.frames.back().elapsed;
  ASSERT_GT(elapsed, 0);
  EXPECT_EQ(dir.read(text::scoreFileName), "\"Ann, Bo\"\r\n" + scoreLine(elapsed));

  EXPECT_EQ(trimmed(m.row(10)), std::string(39, ' ') + text::crash);
  EXPECT_EQ(trimmed(m.row(11)), trimmed(text::stayedAlive));
  EXPECT_EQ(m.row(12).substr(7, 8), text::seconds);
  const float shown = std::stof(m.row(12).substr(0, 7));
  EXPECT_GE(shown, std::round(elapsed * 10) / 10);  // taken later than the score
  EXPECT_EQ(trimmed(m.row(13)), namePrompt + "\"Ann, Bo\"");
  // No card setting: the closing wave's first call ends the program after the write.
  EXPECT_EQ(trimmed(m.row(14)), "No BLASTER Environment Variable Set!");
}

// The score is the last frame's time, not the crash screen's later reading: around a tie,
// and with the clock ticking on between the last frame and that reading (a score the
// crash time beats but the last frame's only ties is no new high score).
TEST(EndOfGame, OnlyAScoreStrictlyAboveTheStoredOneIsANewHighScore) {
  const FrameRecord last = shortestGame();
  const float score = last.elapsed;
  char exact[32], below[32];
  std::snprintf(exact, sizeof exact, "%.9g", score);
  std::snprintf(below, sizeof below, "%.9g", std::nextafter(score, 0.f));
  for (const double tick : {0.0, 0.15}) {
    for (const auto& [stored, asked] : {std::pair{std::string(exact), false}, {std::string(below), true}}) {
      SCOPED_TRACE(stored + " stored, the clock " + std::to_string(tick) + " s on at the crash");
      TempDir dir;
      const std::string file = "\"Ann\"\r\n" + stored + "\r\n";
      dir.write(text::scoreFileName, file);
      GameMachine m;
      m.blaster.reset();
      walkIntoChaserThree(m);
      m.clock.jumpAtRead(last.clockReads + 1, tick);  // the crash screen's reading
      m.type(1.0, "Bo\r");
      m.play();
      EXPECT_EQ(m.frames.back().elapsed, score);
      EXPECT_NEAR(std::stof(m.row(12).substr(0, 7)), score + tick, 0.05 + 1e-4) << "the crash time shown";
      EXPECT_EQ(dir.read(text::scoreFileName), asked ? "\"Bo\"\r\n" + scoreLine(score) : file);
      EXPECT_EQ(m.row(13).substr(0, namePrompt.size()) == namePrompt, asked);
    }
  }
}

TEST(EndOfGame, AnEmptyNameIsStoredAsTwoQuotes) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Old\"\r\n0\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.type(1.0, "\r");
  m.play();
  EXPECT_EQ(dir.read(text::scoreFileName), "\"\"\r\n" + scoreLine(m.frames.back().elapsed));
}

// A name with an unquoted comma or a double quote is asked again; so is one holding byte 26
// (Ctrl+Z), which ends a text file when it is read: it would leave a file that no later
// start-up can read. Each refusal leaves the line, a blank row and "Redo from start".
TEST(EndOfGame, ANameTheFileCannotHoldIsAskedAgain) {
  struct Case {
    std::vector<std::string> typed;  // the last one is taken
    std::string stored;
  } cases[] = {
      {{"Ann, Bo", "Ann\"s", "Bo \"x\"", "  Bo  "}, "Bo"},
      {{"Bo\x1A", "\"\x1A\"", "Bo"}, "Bo"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(text::scoreFileName, "\"Old\"\r\n0\r\n");
    GameMachine m;
    m.blaster.reset();
    walkIntoChaserThree(m);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      m.type(1.0 + static_cast<double>(i), c.typed[i] + "\r");
      rows.push_back(namePrompt + c.typed[i]);
      if (i + 1 < c.typed.size()) rows.insert(rows.end(), {"", "Redo from start"});
    }
    m.play();
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(trimmed(m.row(13 + static_cast<int>(i))), trimmed(rows[i])) << c.typed[0] << " row " << i;
    EXPECT_EQ(dir.read(text::scoreFileName), "\"" + c.stored + "\"\r\n" + scoreLine(m.frames.back().elapsed))
        << c.typed[0];
  }
}

// The file is read again at the end: a score another run lowered meanwhile counts.
TEST(EndOfGame, TheScoreFileIsReadAgainAtTheCrash) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.clock.at(0.25, [&] { dir.write(text::scoreFileName, "\"Cy\"\r\n0\r\n"); });
  m.type(1.0, "Bo\r");
  m.play();
  EXPECT_EQ(trimmed(m.row(13)), namePrompt + "Bo");
  EXPECT_EQ(dir.read(text::scoreFileName), "\"Bo\"\r\n" + scoreLine(m.frames.back().elapsed));
}

TEST(EndOfGame, TheScoreFileRemovedDuringTheGameIsAnErrorAfterTheCrashScreen) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Old\"\r\n0\r\n");
  GameMachine m;
  walkIntoChaserThree(m);
  m.clock.at(0.25, [&] { std::filesystem::remove(dir.file(text::scoreFileName)); });
  m.type(2.0, " ");
  EXPECT_EQ(m.play(), exitRunTimeError);
  EXPECT_EQ(trimmed(m.row(10).substr(39)), text::crash);
  EXPECT_EQ(m.row(12).substr(7, 8), text::seconds);
  EXPECT_EQ(m.row(14).substr(0, 17), "File not found in");
  EXPECT_FALSE(dir.exists(text::scoreFileName));
}

// The rewrite fails part-way (a directory that takes no new file, a full disk): the old file
// stays whole, nothing else is left behind, and the error is reported.
TEST(EndOfGame, AFailedRewriteKeepsTheOldFileAndReportsTheError) {
  struct Case {
    Fault fault;
    const char* message;
  };
  const std::vector<Case> cases{
      // The start-up and the end of game read it; then the rewrite may not open it.
      {{.op = FileOp::open, .error = EACCES, .path = "tolvscor", .skipCalls = 2},
       "Path/File access error"},
      {{.op = FileOp::write, .error = ENOSPC}, "Disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string old = "\"Old\"\r\n0\r\n";
    dir.write(text::scoreFileName, old);
    FaultFileSystem files;
    files.inject(c.fault);
    GameMachine m(noon, &files);
    walkIntoChaserThree(m);
    m.type(1.0, "Ann\r");
    m.type(3.0, " ");
    EXPECT_EQ(m.play(), exitRunTimeError);
    EXPECT_EQ(dir.read(text::scoreFileName), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(m.row(15).substr(0, std::string(c.message).size()), c.message);
  }
}

// With the card: the crash, then the wave five times, each a whole playing.
TEST(EndOfGame, TheClosingWavePlaysFiveTimesThroughTheCard) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  dir.write("doe.wav", tinyWave());
  GameMachine m;
  walkIntoChaserThree(m);
  EXPECT_EQ(m.play(), exitNormal);
  EXPECT_EQ(m.pc.endOfInterruptCount(), 5);
  EXPECT_FALSE(m.pc.cardSpeakerOn());
  // Each playing is a run of the wave's loud square; a millisecond of silence parts two.
  int playings = 0;
  std::size_t loudFrames = 0, quiet = 0;
  bool inPlaying = false;
  const auto& sound = m.card.captured;
  for (std::size_t i = 0; i < sound.size(); i += outputChannels) {
    if (std::abs(sound[i]) > 1000) {
      if (!inPlaying) ++playings;
      inPlaying = true, quiet = 0, ++loudFrames;
    } else if (++quiet > outputSampleRate / 1000) {
      inPlaying = false;
    }
  }
  EXPECT_EQ(playings, 5);
  // 0.1 s a playing at the output rate, give or take the edges of each run.
  EXPECT_NEAR(static_cast<double>(loudFrames), 5 * 0.1 * outputSampleRate, 5 * 0.01 * outputSampleRate);
}

}  // namespace
}  // namespace tolvane::testing
