// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/program_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "console/fatal_error.h"
#include "console/files.h"
#include "console/program_end.h"
#include "host/virtual_host.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using testing::FaultFileSystem;
using testing::FileOp;
using testing::TempDir;

constexpr char hitAnyKey[] = "Hit any key to return to system";

struct Runner : ::testing::Test {
  explicit Runner(bool interactive = true) : rt(vm.clock, vm.display, fs, interactive) {}

  std::string row(int r) const { return rt.console.screen().rowText(r); }
  std::string shownRow(int r) const { return vm.display.shown.rowText(r); }
  static std::string padded(const std::string& text) {
    return text + std::string(screenCols - text.size(), ' ');
  }
  // The test's hand on the keyboard: `action` at `ms` milliseconds of program time.
  void at(long ms, std::function<void()> action) { vm.clock.at(static_cast<double>(ms) / 1000, std::move(action)); }
  void pressKeyAt(long ms, Keystroke key = {'x', 45}) {
    at(ms, [this, key] { rt.keyboard.push(key); });
  }
  // Program time so far, in whole milliseconds (the waits end exactly at the keys).
  std::int64_t elapsedMs() const { return vm.clock.programNanoseconds() / 1'000'000; }

  TempDir dir;
  VirtualMachine vm;
  FaultFileSystem fs;
  Runtime rt;
};

// The same fixture with a runtime that is not interactive, so an error or a break ends the program
// without the hint and the wait.
struct QuietRunner : Runner {
  QuietRunner() : Runner(false) {}
};

TEST(ErrorReport, IsTheMessageAndTheLocationBetweenLineEnds) {
  // Both halves of the site print as four upper-case hex digits with leading zeros, so {1, 2}
  // gives 0001:0002.
  EXPECT_EQ(errorReport(FatalError(53, ErrorSite{0x1A2B, 0x00FF})),
            "\r\nFile not found in line No line number in module TOLVANE  at address "
            "1A2B:00FF\r\n");
  EXPECT_EQ(errorReport(FatalError(62, ErrorSite{0, 0xBEEF})),
            "\r\nInput past end of file in line No line number in module TOLVANE  at address "
            "0000:BEEF\r\n");
  EXPECT_EQ(errorReport(FatalError::outOfStackSpace(ErrorSite{1, 2})),
            "\r\nOut of stack space in line No line number in module TOLVANE  at address "
            "0001:0002\r\n");
}

TEST_F(Runner, AMissingFileGivesTheReportTheWaitAndStatusOne) {
  pressKeyAt(1000);
  std::string site;
  const int status = runProgram(rt, [&] {
    rt.console.clearScreen();
    rt.console.printText("Hello", false);
    try {
      openFile(rt, "tolvscor.dat", 1, FileMode::forInput);
    } catch (const FatalError& e) {
      site = e.site().text();
      throw;
    }
  });
  EXPECT_EQ(status, 1);  // a run-time error is no success to the shell
  EXPECT_EQ(shownRow(1), padded("Hello"));
  EXPECT_EQ(shownRow(2),
            padded("File not found in line No line number in module TOLVANE  at address " + site));
  EXPECT_EQ(shownRow(3), padded(""));
  EXPECT_EQ(shownRow(4), padded(hitAnyKey));
  EXPECT_EQ(rt.console.row(), 5);
  EXPECT_EQ(rt.console.column(), 1);
  EXPECT_TRUE(rt.keyboard.empty());  // the key was taken
  EXPECT_EQ(elapsedMs(), 1000);
}

TEST_F(Runner, AFileHoldingOnlyANameReportsInputPastEndAtTheCursor) {
  dir.write("tolvscor.dat", "\"Ann\"\r\n");
  pressKeyAt(500);
  std::string site;
  const int status = runProgram(rt, [&] {
    rt.console.clearScreen();
    rt.console.locate(10, 70);
    openFile(rt, "tolvscor.dat", 1, FileMode::forInput);
    readStringField(rt, 1);
    try {
      readNumberField(rt, 1);
    } catch (const FatalError& e) {
      site = e.site().text();
      throw;
    }
  });
  EXPECT_EQ(status, exitRunTimeError);
  // The report's first line end returns from column 70 and moves down; its 85 characters
  // wrap after column 80.
  const std::string line =
      "Input past end of file in line No line number in module TOLVANE  at address " + site;
  ASSERT_EQ(line.size(), 85u);
  EXPECT_EQ(row(11), line.substr(0, 80));
  EXPECT_EQ(row(12), padded(line.substr(80)));
  EXPECT_EQ(row(13), padded(""));
  EXPECT_EQ(row(14), padded(hitAnyKey));
  EXPECT_FALSE(rt.files.isOpen(1));
}

TEST_F(Runner, TheWaitIgnoresKeysFromBeforeItAndModifierKeysAlone) {
  rt.keyboard.push({'a', 30});  // typed before the error: emptied away
  at(300, [this] { rt.keyboard.notePress(); });  // Shift alone, after the pause
  at(400, [this] { rt.keyboard.pressPause(); });
  at(800, [this] { rt.keyboard.push({'\r', 28}); });
  EXPECT_EQ(runProgram(rt, [] { raiseError(5); }), exitRunTimeError);
  EXPECT_EQ(elapsedMs(), 800);
  EXPECT_TRUE(rt.keyboard.empty());
}

// A key that comes during the short pause before the keyboard is emptied is thrown away:
// only the key after it ends the wait, and is taken.
TEST_F(Runner, AKeyDuringTheShortPauseIsEmptiedAway) {
  at(100, [this] { rt.keyboard.push({'a', 30}); });
  at(600, [this] { rt.keyboard.push({'b', 48}); });
  EXPECT_EQ(runProgram(rt, [] { raiseError(5); }), exitRunTimeError);
  EXPECT_EQ(elapsedMs(), 600);
    EXPECT_TRUE(rt.keyboard.empty());
}

TEST_F(Runner, CtrlCEndsTheErrorWaitWithoutASecondReport) {
  at(300, [this] { rt.keyboard.pressBreak(); });
  rt.console.clearScreen();
  EXPECT_EQ(runProgram(rt, [] { raiseError(53); }), exitRunTimeError);
  EXPECT_EQ(elapsedMs(), 300);
  EXPECT_EQ(row(4), padded(hitAnyKey));
  for (int r = 5; r <= screenRows; ++r) EXPECT_EQ(row(r), padded("")) << r;
}

TEST_F(Runner, BreakWritesBreakAtTheCursorWaitsAndEndsWithStatusZero) {
  pressKeyAt(700);
  const int status = runProgram(rt, [this] {
    rt.console.clearScreen();
    rt.console.printText("Score", false);
    rt.keyboard.push({'q', 16});
    rt.keyboard.pressBreak();
    lineStart(rt);
    ADD_FAILURE() << "lineStart returned after Ctrl+Break";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shownRow(1), padded("Score*Break*"));
  EXPECT_EQ(shownRow(2), padded(hitAnyKey));
  EXPECT_EQ(rt.console.row(), 3);
  EXPECT_EQ(elapsedMs(), 700);
}

TEST_F(Runner, TheNormalEndWritesNothingAndClosesFiles) {
  for (bool viaEndProgram : {false, true}) {
    SCOPED_TRACE(viaEndProgram);
    const int status = runProgram(rt, [&] {
      rt.console.clearScreen();
      rt.console.printText("Last words", true);
      openFile(rt, "out.dat", 1, FileMode::forOutput);
      writeQuotedLine(rt, 1, "Ann");
      if (viaEndProgram) endProgram(rt);
    });
    EXPECT_EQ(status, exitNormal);
    EXPECT_EQ(shownRow(1), padded("Last words"));
    EXPECT_EQ(shownRow(2), padded(""));
    EXPECT_EQ(rt.console.row(), 2);
    EXPECT_EQ(dir.read("out.dat"), "\"Ann\"\r\n");
    EXPECT_TRUE(rt.files.openNumbers().empty());
    EXPECT_EQ(elapsedMs(), 0);  // no wait
  }
}

TEST_F(Runner, AFailedCloseAtTheEndIsReported) {
  dir.write("out.dat", "old");
  fs.inject({.op = FileOp::write, .error = ENOSPC});
  pressKeyAt(500);
  const int status = runProgram(rt, [&] {
    rt.console.clearScreen();
    openFile(rt, "out.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, "Ann");
  });
  EXPECT_EQ(status, exitRunTimeError);
  EXPECT_EQ(row(2).substr(0, 35), "Disk full in line No line number in");
  EXPECT_EQ(row(4), padded(hitAnyKey));
  EXPECT_EQ(dir.read("out.dat"), "old");
}

TEST_F(Runner, ACloseFailingAfterAnErrorAddsNoSecondReport) {
  fs.inject({.op = FileOp::write, .error = ENOSPC});
  pressKeyAt(500);
  const int status = runProgram(rt, [&] {
    rt.console.clearScreen();
    openFile(rt, "out.dat", 1, FileMode::forOutput);
    writeQuotedLine(rt, 1, "Ann");
    raiseError(err::illegalFunctionCall);
  });
  EXPECT_EQ(status, exitRunTimeError);
  EXPECT_EQ(row(2).substr(0, 21), "Illegal function call");
  EXPECT_EQ(row(4), padded(""));  // the report wrapped onto row 3
  EXPECT_EQ(row(5), padded(hitAnyKey));
  for (int r = 1; r <= screenRows; ++r) EXPECT_EQ(row(r).find("Disk full"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.dat"});
  EXPECT_TRUE(rt.files.openNumbers().empty());
}

TEST_F(QuietRunner, WithoutATerminalThereIsNoWait) {
  rt.console.clearScreen();
  EXPECT_EQ(runProgram(rt, [] { raiseError(53); }), exitRunTimeError);
  EXPECT_EQ(row(2).substr(0, 14), "File not found");
  EXPECT_EQ(row(4), padded(""));
  EXPECT_EQ(elapsedMs(), 0);

  rt.console.clearScreen();
  EXPECT_EQ(runProgram(rt, [this] { breakStop(rt); }), exitNormal);
  EXPECT_EQ(row(1), padded("*Break*"));
  EXPECT_EQ(row(2), padded(""));
  EXPECT_EQ(elapsedMs(), 0);
}

// A pause pressed while a picture is half drawn: the hold keeps showing the last finished
// one, never the cleared or half-drawn cells.
TEST_F(QuietRunner, ThePauseHoldShowsTheLastFinishedPicture) {
  rt.console.printText("finished", false);
  rt.console.present(true);
  rt.console.clearScreen();
  rt.console.printText("half", false);
  int presentedDuringHold = 0;
  at(25, [&] {  // during the hold
    presentedDuringHold = vm.display.presentations;
    EXPECT_EQ(shownRow(1), padded("finished"));
  });
  at(50, [this] { rt.keyboard.pressPause(); });
  const int before = vm.display.presentations;
  rt.keyboard.pressPause();
  lineStart(rt);
  EXPECT_GT(presentedDuringHold, before);  // the hold kept presenting
  rt.console.present();
  EXPECT_EQ(shownRow(1), padded("half"));  // the next sync point shows the cells again
}

TEST_F(QuietRunner, ThePauseKeyHoldsUntilPressedAgainAndBreakStillStops) {
  at(250, [this] { rt.keyboard.pressPause(); });
  rt.keyboard.pressPause();
  lineStart(rt);
  EXPECT_EQ(elapsedMs(), 250);

  at(400, [this] { rt.keyboard.pressBreak(); });
  rt.keyboard.pressPause();
  EXPECT_THROW(lineStart(rt), BreakStop);
  EXPECT_EQ(elapsedMs(), 400);
}

// The outside hold (a hidden page) holds like the pause key without counting a key press,
// and the hold lasts while either the hold or the key's toggle is on, whichever ends last.
TEST_F(QuietRunner, AnOutsideHoldHoldsUntilReleasedAndTheKeyTogglesBeside) {
  const auto presses = rt.keyboard.pressCount();
  rt.keyboard.holdPause(true);
  EXPECT_EQ(rt.keyboard.pressCount(), presses);
  at(100, [this] { rt.keyboard.holdPause(false); });
  lineStart(rt);
  EXPECT_EQ(elapsedMs(), 100);

  // The key pressed during a hold: released first, the key's own hold still stands.
  at(150, [this] { rt.keyboard.pressPause(); });
  at(200, [this] { rt.keyboard.holdPause(false); });
  at(300, [this] { rt.keyboard.pressPause(); });
  rt.keyboard.holdPause(true);
  lineStart(rt);
  EXPECT_EQ(elapsedMs(), 300);
  EXPECT_FALSE(rt.keyboard.pauseHeld());
  lineStart(rt);  // nothing held: goes straight on
  EXPECT_EQ(elapsedMs(), 300);
}

}  // namespace
}  // namespace tolvane
