// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal layer end to end: programs run on a pseudo-terminal in a real emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/vterm_harness.h"

namespace tolvane::testing {
namespace {

// Runs a console demo, and in the harness tests a shell, on a pseudo-terminal whose output feeds
// an emulated screen, then judges the screen, the terminal modes and the exit status. The usual
// path is to start a session in one of the demo's modes, wait for a text that shows it is up, type
// or send a signal, wait for the end and compare the terminal with its state before the start.
// Waiting for the text comes first because input or a signal sent earlier could arrive before the
// program has set up the terminal.
const std::string demoFirstRow = "Demo \u263C \u263A\u2665 \u2588\u00C7 \u2190[31mX";

// Sets just the command and the working directory; a test that needs an environment or an ignored
// hang-up adds it to the returned options before starting the session.
PtyOptions demo(const std::string& mode, const std::string& dir = {}) {
  return {.argv = {TOLVANE_CONSOLE_DEMO, mode}, .workDir = dir};
}

// Call it after the program has ended. It needs the demo's first row still on row 1, so the tests
// that run the "full" mode check the modes and the cursor themselves.
void expectRestored(PtySession& session) {
  EXPECT_TRUE(sameModes(session.modesBefore(), session.modesNow()))
      << "before: " << describeModes(session.modesBefore())
      << "\nafter:  " << describeModes(session.modesNow());
  EXPECT_TRUE(session.screen().cursorVisible());
  EXPECT_EQ(session.screen().cursorShape(), 1);  // the terminal's own shape again
  // Leaving the alternate screen would bring back the old contents and take the last picture away.
  EXPECT_FALSE(session.screen().usedAltScreen());
  EXPECT_EQ(session.row(1), demoFirstRow) << "the last screen stays visible";
}

// The harness itself: a shell that draws a glyph, changes the modes and exits with 3.
TEST(TerminalHarness, ReadsGlyphsStatusAndChangedModes) {
  // The octal bytes are E2 98 BC, the UTF-8 form of U+263C; the doubled backslashes leave them for
  // the shell's printf to decode. Echo stays off at the exit, so the mode comparison has a
  // difference to find.
  PtySession session({.argv = {"/bin/sh", "-c", "printf '\\342\\230\\274 ready\\n'; stty -echo; exit 3"}});
  ASSERT_TRUE(session.waitForText("ready")) << session.screen().text();
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 3)) << describeStatus(*status);
  EXPECT_EQ(session.cell(1, 1), U'\u263C');
  EXPECT_EQ(session.row(1), "\u263C ready");
  EXPECT_FALSE(sameModes(session.modesBefore(), session.modesNow()));
}

TEST(TerminalHarness, ReportsASignalDeathAndTypedBytesReachTheProgram) {
  // Raw mode passes bytes on without Enter, and head returns after three, so "done" shows that all
  // of "abc" arrived. The sleep keeps the program alive until SIGTERM ends it.
  PtySession session({.argv = {"/bin/sh", "-c", "stty raw -echo; printf go; head -c 3 >/dev/null; printf done; sleep 30"}});
  ASSERT_TRUE(session.waitForText("go"));
  session.type("abc");
  ASSERT_TRUE(session.waitForText("done")) << session.screen().text();
  session.signal(SIGTERM);
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(killedBy(*status, SIGTERM)) << describeStatus(*status);
}

TEST(TerminalE2e, DrawsGlyphsKeepsTheCursorHiddenAndLeavesTheLastScreen) {
  PtySession session(demo("keys"));
  ASSERT_TRUE(session.waitForText("ready")) << session.screen().text();
  // The arrow and "[31mX" must stand there as plain text; sent as a real escape sequence they
  // would be obeyed as a colour change and leave just the X.
  EXPECT_EQ(session.row(1), demoFirstRow);
  // Rows and columns count from 1: "Demo " fills columns 1 to 5.
  EXPECT_EQ(session.cell(1, 6), U'\u263C');
  EXPECT_EQ(session.screen().foreground(1, 1), 7);
  EXPECT_EQ(session.screen().background(1, 1), 0);
  EXPECT_FALSE(session.screen().cursorVisible());
  EXPECT_FALSE(sameModes(session.modesBefore(), session.modesNow())) << "raw mode while running";

  session.type("q");
  const auto status = session.waitExit();
  ASSERT_TRUE(status) << session.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  expectRestored(session);
  EXPECT_EQ(session.row(2), "ready");
  // Rows 1 and 2 are in use, so a shell prompt starting at row 3, column 1 overwrites nothing.
  EXPECT_EQ(session.screen().cursorRow(), 3) << "below the last used row";
  EXPECT_EQ(session.screen().cursorCol(), 1);
}

// A row reads "key", the character code, then the scan code: "a" gives 97 and -1, while Up has no
// character and gives 0 and 72. The bytes C3 A9 are é in UTF-8 and come out as 130, its code in
// code page 437.
TEST(TerminalE2e, DecodesTypedKeysIntoKeystrokes) {
  struct Case {
    std::string_view bytes;
    std::string shown;
  };
  const Case cases[] = {
      {keys::up, "key 0 72"},       {keys::ctrlLeft, "key 0 115"}, {"a", "key 97 -1"},
      {keys::backspace, "key 8 -1"}, {keys::enter, "key 13 -1"},  {keys::f1, "key 0 59"},
      {"\x1bx", "key 0 45"},        {"\xC3\xA9", "key 130 -1"},   {keys::esc, "key 27 -1"},
      {"\x1b[99~Z", "key 90 -1"},  // an unknown sequence leaves nothing behind
      {"\x1b\r", "key 0 28"},  // Alt+Enter: one Alt key, never Esc and then Enter
      {"\x1b[M !!\x1b[7$", "key 0 71"},  // a mouse report dropped whole; rxvt Shift+Home
  };
  PtySession session(demo("keys"));
  ASSERT_TRUE(session.waitForText("ready"));
  // Rows 1 and 2 hold the heading and "ready"; the twelve cases then fill rows 3 to 14. A sequence
  // that gave two keystrokes would put the second on the next case's row and fail there.
  int row = 3;
  for (const Case& c : cases) {
    session.type(c.bytes);
    // Waits for any text rather than the expected one, so a wrong decoding fails at once with both
    // values shown.
    ASSERT_TRUE(session.waitUntil([&] { return session.row(row) != ""; }))
        << "nothing for " << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(session.row(row), c.shown) << ::testing::PrintToString(std::string(c.bytes));
    ++row;
  }
  session.type("q");
  ASSERT_TRUE(session.waitExit());
  expectRestored(session);
}

// "pressed" on row 3 marks the end of the wait. The key is then still there to be read as 55, the
// code of '7', so the wait did not consume it.
TEST(TerminalE2e, WaitKeyEndsAtAPressAndLeavesTheKeyToRead) {
  PtySession session(demo("wait"));
  ASSERT_TRUE(session.waitForText("waiting"));
  session.type("7");
  ASSERT_TRUE(session.waitForText("key 55 -1")) << session.screen().text();
  EXPECT_EQ(session.row(3), "pressed");
  session.type("q");
  ASSERT_TRUE(session.waitExit());
}

TEST(TerminalE2e, CtrlCBreaksThroughABurstOfThousandsOfBytes) {
  PtySession session(demo("count"));
  ASSERT_TRUE(session.waitForText("ready"));
  std::string burst(20000, 'a');
  // Puts an escape at 0, 97, 194 and so on, 207 in all, each followed by an ordinary 'a'.
  for (std::size_t i = 0; i < burst.size(); i += 97) burst[i] = '\x1b';  // cut-off sequences
  // C3 needs a continuation byte from 80 to BF and gets 28; FF occurs nowhere in UTF-8.
  burst += "\xC3\x28\xFF";  // invalid UTF-8
  session.type(burst);
  // Typed last, so Ctrl+C stands behind 20,003 bytes of other input.
  session.type(keys::ctrlC);
  ASSERT_TRUE(session.waitForText("*Break*")) << session.screen().text();
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  expectRestored(session);
}

TEST(TerminalE2e, ShowsTheEditorCursorShapes) {
  PtySession session(demo("cursor"));
  // The text and the cursor may arrive in separate reads, so both are awaited together before the
  // position is checked.
  ASSERT_TRUE(session.waitUntil([&] {
    return session.screen().contains("ab") && session.screen().cursorVisible();
  })) << session.screen().text();
  EXPECT_EQ(session.screen().cursorShape(), 2);  // underline
  EXPECT_EQ(session.screen().cursorRow(), 5);
  EXPECT_EQ(session.screen().cursorCol(), 11);

  session.type("x");
  // Insert mode: the terminal's block cursor, the character under it still shown.
  ASSERT_TRUE(session.waitUntil([&] {
    return session.screen().cursorVisible() && session.screen().cursorShape() == 1;
  })) << "cursor shape: " << session.screen().cursorShape() << "\n" << session.screen().text();
  // The 'b' of "ab" is in column 11, under the cursor: changing the shape must neither move the
  // cursor nor wipe the letter.
  EXPECT_EQ(session.cell(5, 11), U'b');
  EXPECT_EQ(session.screen().cursorCol(), 11);

  session.type("x");
  ASSERT_TRUE(session.waitUntil([&] {
    return session.screen().contains("done") && session.cell(5, 11) == U'b' &&
           !session.screen().cursorVisible();
  })) << "cursor visible: " << session.screen().cursorVisible() << "\n" << session.screen().text();
  session.type("x");
  ASSERT_TRUE(session.waitExit());
  expectRestored(session);
}

TEST(TerminalE2e, RingsTheBellInOrderWithTheText) {
  PtySession session(demo("bell"));
  // No wait for a text first: this mode ends without a key.
  ASSERT_TRUE(session.waitExit());
  EXPECT_EQ(session.screen().bells(), 1);
  // The raw bytes are searched because the screen keeps no trace of when the bell rang. A missing
  // bell gives npos, which the second comparison rejects.
  const auto& out = session.output();
  EXPECT_LT(out.find("before"), out.find('\a'));
  EXPECT_LT(out.find('\a'), out.find("after"));
}

// One way for the demo to end. The name becomes the last part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Ending {
  const char* mode;
  int signal;  // 0: the program ends by itself
  const char* name;
  // gtest finds this by argument lookup and prints the name in its messages instead of the
  // struct's raw bytes.
  friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class TerminalEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalEnding, RestoresTheTerminal) {
  TempDir dir;  // where a core dump would land
  PtyOptions options = demo(GetParam().mode, dir.path());
  // The sanitizers' own crash handlers stand aside: the signal's default action is tested.
  const std::string standAside = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
  options.env["ASAN_OPTIONS"] = standAside;
  options.env["TSAN_OPTIONS"] = standAside;
  PtySession session(options);
  ASSERT_TRUE(session.waitForText("ready")) << session.screen().text();
  if (GetParam().signal) session.signal(GetParam().signal);
  const auto status = session.waitExit();
  ASSERT_TRUE(status) << "did not end";
  if (GetParam().signal) {
    // The status must show the very signal sent, not an ordinary exit after cleaning up, so that a
    // shell or parent learns the real cause.
    EXPECT_TRUE(killedBy(*status, GetParam().signal)) << describeStatus(*status);
  } else if (std::string(GetParam().mode) == "exit") {
    EXPECT_TRUE(exitedWith(*status, 3)) << describeStatus(*status);
  } else {
    // "throw" and "abort" both land here: an uncaught exception calls std::terminate, which by
    // default aborts.
    EXPECT_TRUE(killedBy(*status, SIGABRT)) << describeStatus(*status);
  }
  expectRestored(session);
  // The library writes its report below the kept screen and so moves the cursor; the other endings
  // leave it on row 3, under the two used rows.
  if (std::string(GetParam().mode) == "throw")  // the library's report follows the screen
    EXPECT_TRUE(session.screen().contains("thrown out of the program"));
  else
    EXPECT_EQ(session.screen().cursorRow(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TerminalEnding,
    ::testing::Values(Ending{"idle", SIGTERM, "Sigterm"}, Ending{"idle", SIGINT, "Sigint"},
                      Ending{"idle", SIGHUP, "Sighup"}, Ending{"idle", SIGQUIT, "Sigquit"},
                      Ending{"idle", SIGSEGV, "Sigsegv"}, Ending{"throw", 0, "Thrown"},
                      Ending{"abort", 0, "Abort"}, Ending{"exit", 0, "Exit"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keyboard protocol is asked for at the start. A terminal that answers gets its mode
// pushed (key repeats reported) and popped again on the way out, also by a signal; one
// that answers only the device attributes, as this emulator does, is left as it is.
TEST(TerminalE2e, TheKeyboardProtocolIsAskedForAndItsModeRestoredAfterASignal) {
  // The 2 in the push asks for event types, which tell a repeat from a first press.
  constexpr std::string_view query = "\x1b[?u", push = "\x1b[>2u", pop = "\x1b[<u";
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answers" : "does not answer");
    PtySession session(demo("idle"));
    ASSERT_TRUE(session.waitForText("ready"));
    EXPECT_NE(session.output().find(query), std::string::npos) << "not asked";
    if (answers) {
      // The test plays the answering terminal: the typed bytes report current flags of 0.
      session.type("\x1b[?0u");
      ASSERT_TRUE(session.waitUntil([&] { return session.output().find(push) != std::string::npos; }))
          << "the mode was not pushed";
    } else {
      // The absence of a push cannot be waited for, so output is read for a fixed 300 ms before
      // concluding that none came.
      session.pump(std::chrono::milliseconds(300));
      EXPECT_EQ(session.output().find(push), std::string::npos);
    }
    // The pop is searched for from this offset, so one written before the signal does not count.
    const std::size_t before = session.output().size();
    session.signal(SIGTERM);
    const auto status = session.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(killedBy(*status, SIGTERM)) << describeStatus(*status);
    // Compared with the case itself: a pop without an earlier push fails just as a missing one
    // does.
    EXPECT_EQ(session.output().find(pop, before) != std::string::npos, answers);
    expectRestored(session);
  }
}

TEST(TerminalE2e, KilledWhileARedrawIsHalfWrittenItLeavesTheWholeLastScreen) {
  PtySession session(demo("full"));
  ASSERT_TRUE(session.waitForText("ready"));
  // Nothing is read from here on, so a redraw is left half written.
  ASSERT_TRUE(session.fillUntilBlocked()) << "never blocked writing";
  session.signal(SIGTERM);
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(killedBy(*status, SIGTERM)) << describeStatus(*status);
  EXPECT_TRUE(sameModes(session.modesBefore(), session.modesNow()));
  EXPECT_TRUE(session.screen().cursorVisible());
  // Row 25 was used, so the screen moved up one row to leave the last line for the shell.
  for (int row = 2; row <= 25; ++row)
    EXPECT_EQ(session.row(row - 1), std::string(80, static_cast<char>('A' + row % 26))) << row;
  EXPECT_EQ(session.row(25), "");
}

// The state letter of a process as /proc shows it ('T' stopped), or 0 when it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line has the form "12 (a b) T ...". The name in brackets may itself hold spaces or
  // brackets, so the last ')' is taken; here it is at 7 and the state at 9. A process that is gone
  // leaves the text empty and gives 0.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Stopped by SIGTSTP from outside or by Ctrl+Z typed, as the terminal's suspend key; alone
// or inside a job of two processes, as under `make play`, where the shell takes the
// terminal back as soon as the job's other process stops.
TEST(TerminalE2e, StopLeavesRawModeAndContinueRedraws) {
  const struct {
    bool typed, job;
    const char* name;
  } cases[] = {{false, false, "SIGTSTP"}, {true, false, "Ctrl+Z"}, {true, true, "Ctrl+Z in a job"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options = demo("idle");
    // A shell may replace itself with its last command; the "exit 0" after the demo keeps it as
    // the parent, which makes the job two processes.
    if (c.job) options.argv = {"/bin/sh", "-c", std::string(TOLVANE_CONSOLE_DEMO) + " idle; exit 0"};
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("ready"));
    pid_t demoPid = session.pid();
    if (c.job) {
      // In a job the session's pid is the shell's; the kernel lists its children here, and the
      // demo is the only one.
      std::ifstream children("/proc/" + std::to_string(session.pid()) + "/task/" +
                             std::to_string(session.pid()) + "/children");
      children >> demoPid;
    }
    if (c.typed) session.type("\x1a");
    else session.signal(SIGTSTP);
    // Checked apart from the stop itself, so a failure tells whether the terminal was not given
    // back or the process did not stop.
    ASSERT_TRUE(session.waitUntil([&] {
      return sameModes(session.modesBefore(), session.modesNow()) && session.screen().cursorVisible();
    })) << "not restored while stopped";
    ASSERT_TRUE(session.waitUntil([&] { return processState(demoPid) == 'T' && session.stopped(); }))
        << "did not stop";
    // The redraw must come after this offset, since output from before the stop could contain a
    // clear too.
    const std::size_t before = session.output().size();
    session.foreground();
    ASSERT_TRUE(session.waitUntil([&] {
      return session.output().find("\x1b[2J", before) != std::string::npos &&
             session.screen().contains("ready") &&
             !sameModes(session.modesBefore(), session.modesNow());
    })) << "no redraw after fg";
    // A second stop would come shortly after the first redraw, so the session runs on for 300 ms
    // before the state is read.
    session.pump(std::chrono::milliseconds(300));
    EXPECT_NE(processState(demoPid), 'T') << "stopped again after fg";
    EXPECT_FALSE(session.screen().cursorVisible());
    ::kill(demoPid, SIGTERM);
    // The status is not compared, as it differs: alone, the demo dies of SIGTERM; in a job the
    // shell outlives it and goes on to its "exit 0".
    ASSERT_TRUE(session.waitExit());
    expectRestored(session);
  }
}

// A terminal that stops reading holds no ending: every signal, and Ctrl+C typed, ends the
// program although nothing it writes can go out.
TEST(TerminalE2e, ATerminalThatStopsReadingCannotHoldTheEnding) {
  const struct {
    int signal;  // 0: Ctrl+C typed
    int limitMs;
  } cases[] = {{SIGTERM, 200}, {SIGINT, 200}, {SIGHUP, 200}, {SIGQUIT, 200}, {0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal ? strsignal(c.signal) : "Ctrl+C");
    PtySession session(demo("full"));
    ASSERT_TRUE(session.waitForText("ready"));
    ASSERT_TRUE(session.fillUntilBlocked()) << "never blocked writing";
    // Taken once the program is blocked, so the time spent filling the terminal does not count.
    const auto start = std::chrono::steady_clock::now();
    if (c.signal) session.signal(c.signal);
    else session.type(keys::ctrlC);
    // Waits well past the limits, up to 5 s, without reading. A slow ending is thus reported with
    // its measured time, and "still running" is left for one that never came.
    const auto status = session.waitExitUnread(std::chrono::milliseconds(5000));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status) << "still running";
    EXPECT_LT(took, std::chrono::milliseconds(c.limitMs)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (c.signal) EXPECT_TRUE(killedBy(*status, c.signal)) << describeStatus(*status);
    else EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
    // Just the modes are compared: output that was never read cannot have reached the screen.
    EXPECT_TRUE(sameModes(session.modesBefore(), session.modesNow()));
  }
}

// A closed terminal sends no more keys: the program ends as on a hang-up, also when SIGHUP
// is ignored.
TEST(TerminalE2e, AClosedTerminalEndsTheProgramAsAHangUpDoes) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP default");
    PtyOptions options = demo("keys");
    // An ignored signal stays ignored across exec, so the demo starts with SIGHUP already ignored.
    options.ignoreHangUp = ignored;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText("ready"));
    session.closeTerminal();
    const auto status = session.waitExitUnread(std::chrono::milliseconds(1000));
    ASSERT_TRUE(status) << "still running a second after the terminal closed";
    // An ignored SIGHUP kills nothing, so in the second case the program has to bring back the
    // default action before it can die of the signal.
    EXPECT_TRUE(killedBy(*status, SIGHUP)) << describeStatus(*status);
  }
}

TEST(TerminalE2e, ResizeRedrawsAndASmallTerminalShowsWhatFitsAndANotice) {
  PtySession session(demo("keys"));
  ASSERT_TRUE(session.waitForText("ready"));
  // Rows come first here, while the notice puts columns first: 20 rows by 60 columns reads
  // "60x20".
  session.resize(20, 60);
  ASSERT_TRUE(session.waitForText("Terminal 60x20 is too small")) << session.screen().text();
  // The notice takes the last row that is left; its 48 characters fit into 60 columns.
  EXPECT_EQ(session.row(20), "Terminal 60x20 is too small: Tolvane needs 80x25");
  EXPECT_EQ(session.row(1), demoFirstRow);
  session.resize(25, 80);
  ASSERT_TRUE(session.waitUntil([&] { return !session.screen().contains("too small"); }));
  // Row 2 must be intact when the full size is back: the notice and the smaller size took nothing
  // from the stored screen.
  EXPECT_EQ(session.row(2), "ready");
  session.type("q");
  ASSERT_TRUE(session.waitExit());
  expectRestored(session);
}

TEST(TerminalE2e, RefusesToRunWithoutATerminal) {
  // Input is /dev/null and output the pipe, so neither is a terminal. 2>&1 sends the error text
  // into the same pipe, where it can be read.
  const std::string command = std::string(TOLVANE_CONSOLE_DEMO) + " keys </dev/null 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // pclose returns a wait status like waitpid's, so the same helpers can read it.
  const int status = ::pclose(pipe);
  EXPECT_TRUE(exitedWith(status, 2)) << describeStatus(status);
  // The whole text is compared, so a control sequence written before the refusal would fail the
  // test.
  EXPECT_EQ(text, "console_demo: standard input and output must be a terminal\n");
}

}  // namespace
}  // namespace tolvane::testing
