// The terminal layer end to end: programs run on a pseudo-terminal in a real emulator.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/vterm_harness.h"

namespace tolvane::testing {
namespace {

// The harness itself: a shell that draws a glyph, changes the modes and exits with 3.
TEST(TerminalHarness, ReadsGlyphsStatusAndChangedModes) {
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
  PtySession session({.argv = {"/bin/sh", "-c", "stty raw -echo; printf go; head -c 3 >/dev/null; printf done; sleep 30"}});
  ASSERT_TRUE(session.waitForText("go"));
  session.type("abc");
  ASSERT_TRUE(session.waitForText("done")) << session.screen().text();
  session.signal(SIGTERM);
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(killedBy(*status, SIGTERM)) << describeStatus(*status);
}

}  // namespace
}  // namespace tolvane::testing
