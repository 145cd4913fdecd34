// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the built program, as a user types it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "app/install_paths.h"
#include "app/score_file_hint.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tolvane::testing {
namespace {

// Runs the built program once for each command line in a table and compares standard output,
// standard error and exit status with exact expected text. A second test calls the function that
// words the missing-score-file hint directly, without starting the program. The expected help text
// and the shape of a refusal come from two small helpers, so the table rows stay short. Since the
// comparison is byte for byte, a change of wording, spacing or line end in the program has to be
// repeated here.
std::string usage() {
  return std::string(
             "Usage: tolvane [OPTION]...\n"
             "Dodge four chasers on an 80x25 text screen with the arrow keys.\n"
             "The high score is kept in tolvscor.dat in the directory played in, and the\n"
             "closing sound is doe.wav beside it; BLASTER says where the sound card is\n"
             "(A220 I5 D1 H5 P330 T6 for the one the game simulates).\n"
             "\n"
             "  -C, --directory=DIR      play in DIR instead of the current directory\n"
             "      --window             play in a window of its own instead of the terminal\n"
             "      --presentation=MODE  how --window scales: sharp, aspect (4:3) or fill\n"
             "  -h, --help               show this help and exit\n"
             "      --version            show the version and exit\n"
             "\n"
             "Starter files: ") +
         installedShareDir + "/tolvscor.dat and doe.wav\nThe manual: man 6 tolvane\n";
}

// Wraps `why` in the program's name and the pointer to the help: "unexpected argument 'play'"
// becomes "tolvane: unexpected argument 'play' (try 'tolvane --help')". The directory and terminal
// failures come after the options were accepted and carry no such pointer, so their cases spell
// the line out.
std::string refused(const std::string& why) {
  return "tolvane: " + why + " (try 'tolvane --help')\n";
}

// The cases also fix the order of the checks. --help followed by --bogus is refused with nothing
// on standard output, so the help is held back until the whole command line has parsed.
TEST(Options, EachLineGivesItsOutputAndStatus) {
  // The GNU form: name and version, then the copyright, the licence and the warranty.
  const std::string version =
      std::string("tolvane ") + programVersion +
      "\nCopyright (C) 2026-2027 the Tolvane developers.\n"
      "License GPLv2+: GNU GPL version 2 or later <https://gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
      "Its font, by H. Peter Anvin, is GPLv2 only, so this program as built is GPLv2.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  // `args` leaves out the program itself and needs at least one entry, because the failure label
  // reads the first one.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--help"}, usage(), "", 0},
      {{"-h"}, usage(), "", 0},
      {{"--he"}, usage(), "", 0},  // a unique abbreviation, as getopt_long allows
      {{"--version"}, version, "", 0},
      {{"--bogus"}, "", refused("unrecognized option '--bogus'"), 2},
      {{"-x"}, "", refused("invalid option -- 'x'"), 2},
      {{"-C"}, "", refused("option '-C' requires an argument"), 2},
      {{"--directory"}, "", refused("option '--directory' requires an argument"), 2},
      {{"--help=yes"}, "", refused("option '--help' takes no argument"), 2},
      {{"play"}, "", refused("unexpected argument 'play'"), 2},
      {{"-C", ".", "extra"}, "", refused("unexpected argument 'extra'"), 2},
      {{"--help", "--bogus"}, "", refused("unrecognized option '--bogus'"), 2},
      {{"-C", "/nonexistent-dir"}, "",
       "tolvane: cannot change to directory '/nonexistent-dir': No such file or directory\n", 2},
      // Past the options the game itself starts, and standard input is no terminal here.
      {{"-C", "/"}, "", "tolvane: standard input and output must be a terminal\n", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TOLVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished done = runProgramToEnd(argv);
    const std::string line = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(done.out, c.out) << line;
    EXPECT_EQ(done.err, c.err) << line;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first and a
    // death by signal fails the case. The number printed on failure is the raw wait status: on
    // Linux, exit status 2 shows as 512.
    EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == c.status)
        << line << ": status " << done.status;
  }
}

// Quotes appear only around a word that needs them: the plain path stays bare, while a space, an
// apostrophe or a `?` brings them. An apostrophe closes the quotes, adds an escaped one and opens
// them again. A share directory already ending in a slash gets no second one. ESC is one byte and
// the encoded CSI two, yet each becomes a single `?`.
TEST(ScoreFileHint, NamesTheFileTheDirectoryAndBothStarterCopiesQuotedForAShell) {
  const std::string menuGames =
      " (or play where the menu's games keep their scores: tolvane -C ~/.local/share/tolvane;"
      " see man 6 tolvane)";
  struct Case {
    std::string directory, share, line;
  } cases[] = {
      {"/home/ann/games", "/usr/share/games/tolvane",
       "tolvane: there is no tolvscor.dat in /home/ann/games; start one with: cp -n "
       "/usr/share/games/tolvane/tolvscor.dat /usr/share/games/tolvane/doe.wav /home/ann/games/" +
           menuGames},
      {"/home/ann/my games", "/opt/t/",
       "tolvane: there is no tolvscor.dat in /home/ann/my games; start one with: cp -n "
       "/opt/t/tolvscor.dat /opt/t/doe.wav '/home/ann/my games/'" + menuGames},
      {"/tmp/it's", "/s",
       "tolvane: there is no tolvscor.dat in /tmp/it's; start one with: cp -n /s/tolvscor.dat "
       "/s/doe.wav '/tmp/it'\\''s/'" + menuGames},
      // Control bytes (ESC, a UTF-8 encoded CSI) never reach the terminal.
      {"/tmp/\x1b[2J\xc2\x9bx", "/s",
       "tolvane: there is no tolvscor.dat in /tmp/?[2J?x; start one with: cp -n /s/tolvscor.dat "
       "/s/doe.wav '/tmp/?[2J?x/'" + menuGames},
  };
  for (const Case& c : cases)
    EXPECT_EQ(missingScoreFileHint(c.directory, c.share), c.line) << c.directory;
}

}  // namespace
}  // namespace tolvane::testing
