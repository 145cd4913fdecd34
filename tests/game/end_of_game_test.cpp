#include "game/end_of_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "console/number_format.h"
#include "game/game_texts.h"
#include "game_machine.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

const std::string namePrompt = std::string(text::namePrompt) + "? ";

// The shortest game: five Downs walk the player onto chaser 3 in the fifth frame.
void walkIntoChaserThree(GameMachine& m) {
  m.answerDifficulty("1");
  for (int i = 0; i < 5; ++i) m.press(0.2, arrowKey(scan::down));
}

std::string scoreLine(float score) { return freeFormat(score).substr(1) + "\r\n"; }

// The `elapsed` of the shortest game's last frame (the same in every run).
float shortestGameScore() {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.play();
  return m.frames.back().elapsed;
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

TEST(EndOfGame, OnlyAScoreStrictlyAboveTheStoredOneIsANewHighScore) {
  const float score = shortestGameScore();
  char exact[32], below[32];
  std::snprintf(exact, sizeof exact, "%.9g", score);
  std::snprintf(below, sizeof below, "%.9g", std::nextafter(score, 0.f));
  for (const auto& [stored, asked] : {std::pair{std::string(exact), false}, {std::string(below), true}}) {
    SCOPED_TRACE(stored);
    TempDir dir;
    const std::string file = "\"Ann\"\r\n" + stored + "\r\n";
    dir.write(text::scoreFileName, file);
    GameMachine m;
    m.blaster.reset();
    walkIntoChaserThree(m);
    m.type(1.0, "Bo\r");
    m.play();
    EXPECT_EQ(m.frames.back().elapsed, score);
    EXPECT_EQ(dir.read(text::scoreFileName), asked ? "\"Bo\"\r\n" + scoreLine(score) : file);
    EXPECT_EQ(m.row(13).substr(0, namePrompt.size()) == namePrompt, asked);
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

TEST(EndOfGame, ANameWithAnUnquotedCommaOrADoubleQuoteIsAskedAgain) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Old\"\r\n0\r\n");
  GameMachine m;
  m.blaster.reset();
  walkIntoChaserThree(m);
  m.type(1.0, "Ann, Bo\r");
  m.type(2.0, "Ann\"s\r");
  m.type(3.0, "Bo \"x\"\r");
  m.type(4.0, "  Bo  \r");
  m.play();
  const std::vector<std::string> rows{namePrompt + "Ann, Bo", "", "Redo from start",
                                      namePrompt + "Ann\"s",  "", "Redo from start",
                                      namePrompt + "Bo \"x\"", "", "Redo from start",
                                      namePrompt + "  Bo"};
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(trimmed(m.row(13 + static_cast<int>(i))), trimmed(rows[i])) << i;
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

}  // namespace
}  // namespace tolvane::testing
