// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/start_up.h"

#include <gtest/gtest.h>

#include "game/game_texts.h"
#include "game_machine.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

// Plays the whole game through GameMachine against a score file in a temporary directory and
// checks what start-up shows and leaves behind. The tests write the score file first, then put
// keys, screen snapshots and breaks on the machine's clock, and only then call play(), which
// carries out that schedule. Snapshots and the captured GameState are therefore filled during
// play() and compared after it returns. Tests that look at the state left by start-up end the run
// through stopAfterFirstFrame; the others use a timed break or the error exit.
constexpr char prompt[] = "1)easy, 2)normal?? ";

// Stops the run at the end of the first frame, keeping what the start-up left.
void stopAfterFirstFrame(GameMachine& m, GameState& seen) {
  // Both captures are references, so the machine and the state must outlive play().
  m.onFrameEnd = [&m, &seen](const GameState& gs, bool) {
    seen = gs;
    m.breakNow();
  };
}

TEST(StartUp, ShowsTheHighScoreLineAndTheWelcomeLines) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
  };
  // On an 80-column row, the 22 characters of "High score is held by " plus 60 make 82, so the
  // name wraps. The name plus the 17 of " with a score of " make 77, and " 12.5" would reach 82,
  // so the number wraps too.
  const std::string longName(60, 'N');
  const std::vector<Case> cases{
      {"Ann",
       {"High score is held by Ann with a score of  12.5",
        "Welcome to Tolvane created by Vexmoor",
        "Well I wonder what you have to do in this game"}},
      {"",
       {"High score is held by  with a score of  12.5", "Welcome to Tolvane created by Vexmoor",
        "Well I wonder what you have to do in this game"}},
      // The name does not fit behind the first text and moves to the next row; the number
      // does not fit behind " with a score of " and moves once more.
      {longName,
       {"High score is held by", longName + " with a score of", " 12.5",
        "Welcome to Tolvane created by Vexmoor", "Well I wonder what you have to do in this game"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(text::scoreFileName, "\"" + c.name + "\"\r\n12.5\r\n");
    GameMachine m;
    Screen atWelcome;
    // The snapshot must come before the break at 0.3, or atWelcome would stay empty.
    m.clock.at(0.2, [&] { atWelcome = m.rt.console.screen(); });
    m.breakAt(0.3);
    EXPECT_EQ(m.play(), exitNormal);
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(trimmed(atWelcome.rowText(static_cast<int>(r) + 1)), c.rows[r]) << c.name;
    // The row after the last expected one must be blank, which catches an extra line or a wrap
    // that was not foreseen.
    EXPECT_EQ(trimmed(atWelcome.rowText(static_cast<int>(c.rows.size()) + 1)), "") << c.name;
  }
}

TEST(StartUp, TheDifficultyIsAskedUntilOneOrTwoIsGiven) {
  struct Case {
    std::string answer;
    float dashLength;                // 0: the prompt comes again
    std::vector<std::string> rows;   // the dialogue before a following "1" is submitted
  };
  const std::vector<Case> cases{
      {"1", 10, {}},
      {"2", 20, {}},
      {" 2", 20, {}},
      {"2.0", 20, {}},
      {"0", 0, {std::string(prompt) + "0", std::string(prompt) + "1"}},
      {"3", 0, {std::string(prompt) + "3", std::string(prompt) + "1"}},
      {"1.5", 0, {std::string(prompt) + "1.5", std::string(prompt) + "1"}},
      {"", 0, {std::string(prompt), std::string(prompt) + "1"}},
      {"abc", 0, {std::string(prompt) + "abc", "", "Redo from start", std::string(prompt) + "1"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
    GameMachine m;
    m.blaster.reset();
    m.answerDifficulty(c.answer);
    Screen dialogue;
    // A refused answer brings the prompt back, so a second answer is needed to reach the first
    // frame. The snapshot at 1.2 lies between the "1" and its Enter, so it shows the new prompt
    // with the "1" typed but not yet submitted.
    if (c.dashLength == 0) {
      m.type(1.0, "1");
      m.clock.at(1.2, [&] { dialogue = m.rt.console.screen(); });
      m.type(1.3, "\r");
    }
    GameState seen;
    stopAfterFirstFrame(m, seen);
    EXPECT_EQ(m.play(), exitNormal) << c.answer;
    // Refused answers end with the follow-up "1", so they expect the same values as "1" itself:
    // for "3", dashLength 10 and difficulty 1.
    EXPECT_EQ(seen.dashLength, c.dashLength == 0 ? 10 : c.dashLength) << '"' << c.answer << '"';
    EXPECT_EQ(seen.difficulty, c.dashLength == 20 ? 2 : 1);
    // Accepted answers list no rows, so their unfilled dialogue is not looked at. Both sides are
    // trimmed because the prompt ends in a blank, which is all that follows it after an empty
    // answer.
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(trimmed(dialogue.rowText(static_cast<int>(r) + 1)), trimmed(c.rows[r]))
          << '"' << c.answer << '"';
  }
}

TEST(StartUp, TheKeyPressedAtTheWelcomeScreenStandsTypedInTheAnswer) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  // This one key both leaves the welcome screen and becomes the answer, so answerDifficulty is not
  // used here. Only Enter is still to come, at 0.5, after the snapshot.
  m.type(0.2, "2");
  Screen answer;
  m.clock.at(0.4, [&] { answer = m.rt.console.screen(); });
  m.type(0.5, "\r");
  GameState seen;
  stopAfterFirstFrame(m, seen);
  EXPECT_EQ(m.play(), exitNormal);
  EXPECT_EQ(trimmed(answer.rowText(1)), std::string(prompt) + "2");
  EXPECT_EQ(seen.dashLength, 20);
}

TEST(StartUp, EnterAtTheWelcomeScreenSubmitsAnEmptyAnswerAtOnce) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  // The Enter is used twice: it ends the welcome screen and submits an empty answer, leaving a
  // bare prompt on row 1. The "1" then belongs to the second prompt, on row 2.
  m.type(0.2, "\r");
  m.type(0.5, "1");
  Screen dialogue;
  m.clock.at(0.6, [&] { dialogue = m.rt.console.screen(); });
  m.type(0.7, "\r");
  GameState seen;
  stopAfterFirstFrame(m, seen);
  EXPECT_EQ(m.play(), exitNormal);
  EXPECT_EQ(trimmed(dialogue.rowText(1)), trimmed(prompt));
  EXPECT_EQ(trimmed(dialogue.rowText(2)), std::string(prompt) + "1");
  EXPECT_EQ(seen.dashLength, 10);
}

TEST(StartUp, PlacesTheFiguresAndActivatesTheChasers) {
  TempDir dir;
  dir.write(text::scoreFileName, "\"Ann\"\r\n99999\r\n");
  GameMachine m;
  m.answerDifficulty("1");
  GameState seen;
  stopAfterFirstFrame(m, seen);
  m.play();
  // An assertion that ends the test, since frames[0] is read next.
  ASSERT_EQ(m.frames.size(), 1u);
  const FrameRecord& f = m.frames[0];
  EXPECT_EQ(f.chasersActive, 1);
  EXPECT_EQ((std::vector<float>{f.player[0], f.player[1], f.chaser1[0], f.chaser1[1], f.chaser2[0],
                                f.chaser2[1], f.chaser3[0], f.chaser3[1], f.chaser4[0], f.chaser4[1]}),
            (std::vector<float>{10, 40, 1, 1, 20, 80, 15, 40, 20, 80}));
}

TEST(StartUp, AMissingOrShortScoreFileEndsWithTheErrorReport) {
  struct Case {
    std::optional<std::string> file;
    std::string message;
  };
  // The three files fail at different reads: no file to open, a name without a score, and not even
  // a name.
  const std::vector<Case> cases{{std::nullopt, "File not found"},
                                {"\"Ann\"\r\n", "Input past end of file"},
                                {"", "Input past end of file"}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) dir.write(text::scoreFileName, *c.file);
    GameMachine m;
    m.type(2.0, " ");  // the key the error wait takes
    EXPECT_EQ(m.play(), exitRunTimeError) << c.message;
    const std::string report =
        c.message + " in line No line number in module TOLVANE  at address ";
    // The report starts on a new line (it may wrap onto the next), then a line end, then
    // the key prompt.
    EXPECT_EQ((m.row(2) + m.row(3)).substr(0, report.size()), report);
    EXPECT_EQ(trimmed(m.row(1)), "");  // nothing shown before the report
    // The fixed text after the message is 54 characters long. "File not found" gives 68, and 77
    // with the 9 still to follow, so the report stays on one row. "Input past end of file" gives
    // 76 and then 85, so it wraps and pushes the prompt down to row 5.
    const int promptRow = report.size() + 9 > 80 ? 5 : 4;
    EXPECT_EQ(trimmed(m.row(promptRow)), "Hit any key to return to system");
    if (!c.file) {
      EXPECT_FALSE(dir.exists(text::scoreFileName));  // never created here
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
