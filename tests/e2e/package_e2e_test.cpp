// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: the file list, the fields apt reads, and the
// program from the package unpacked into a root of its own, started from elsewhere with -C.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/install_paths.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

namespace tolvane::testing {
namespace {

// Builds the Debian package with the real script and judges it from outside, by running the
// system's own tools and comparing what they print. Tool runs go through a helper that expects
// exit status 0 and hands back standard output, so a failing tool fails the test but does not stop
// it. One test asks the script just for the maintainer under different environments. The other
// builds the package once and works through it in order: the listing gives the file set, unpacking
// gives a root, and the later checks and the final run on a pseudo-terminal use both.
std::string output(const std::vector<std::string>& argv) {
  const Finished done = runProgramToEnd(argv);
  // The message is built only on failure, and at(1) then throws for a bare program name, so argv
  // needs a program and at least one argument.
  EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0)
      << argv.front() << " " << argv.at(1) << ": " << done.err;
  return done.out;
}

constexpr char packageLayout[] = "/usr/share/games/tolvane";
constexpr char maintainer[] = "Ann Tester <ann@example.org>";

// The package script run with a maintainer of its own and none of the caller's (no git
// identity either, so nothing of the machine's decides the result).
Finished packageScript(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& home) {
  // env drops the -u names before it applies assignments, so a case can set DEBEMAIL again
  // although it is unset here.
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "DEBFULLNAME", "-u", "DEBEMAIL", "-u", "NAME",
                                   "-u", "EMAIL", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                                   "HOME=" + home};
  // The assignments must come before /bin/bash: env takes the first word without '=' as the
  // program and leaves the rest to it.
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {"/bin/bash", TOLVANE_SOURCE_DIR "/scripts/make_deb.sh"});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgramToEnd(argv);
}

// Builds the package from this build tree, as make deb does from its own.
std::string buildPackage(const TempDir& dir) {
  const Finished made = packageScript({TOLVANE_BUILD_DIR, dir.file("out")},
                                      {"DEBFULLNAME=Ann Tester", "DEBEMAIL=ann@example.org"}, dir.path());
  // Expectations, because gtest's fatal assertions work only in functions returning void; the
  // caller asserts that the file exists.
  EXPECT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.err;
  std::string arch = output({"/usr/bin/dpkg", "--print-architecture"});
  // Drops the line end: for "amd64\n" the last other character is at 4, so erasing starts at 5.
  // Empty output gives npos + 1, which is 0, and stays empty.
  arch.erase(arch.find_last_not_of('\n') + 1);
  const std::string deb =
      dir.file("out") + "/tolvane_" + std::string(programVersion) + "_" + arch + ".deb";
  EXPECT_EQ(made.out, deb + "\n");
  return deb;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The table fixes the precedence: DEBFULLNAME beats a name inside DEBEMAIL (Bob), and NAME and
// EMAIL serve when the DEB variables are unset. A missing address or one at localhost is refused.
TEST(Package, TheMaintainerIsTakenAsDebiansToolsTakeItOrTheBuildIsRefused) {
  TempDir dir;
  struct Case {
    std::vector<std::string> env;
    std::string said;  // the Maintainer field, or empty: refused
  } cases[] = {
      {{"DEBFULLNAME=Ann Tester", "DEBEMAIL=ann@example.org"}, maintainer},
      {{"DEBEMAIL=Ann Tester <ann@example.org>"}, maintainer},
      {{"DEBFULLNAME=Bob", "DEBEMAIL=Ann Tester <ann@example.org>"}, "Bob <ann@example.org>"},
      {{"NAME=Ann Tester", "EMAIL=ann@example.org"}, maintainer},
      {{}, ""},
      {{"DEBFULLNAME=Ann Tester"}, ""},
      {{"DEBFULLNAME=Ann Tester", "DEBEMAIL=tolvane@localhost"}, ""},
  };
  for (const Case& c : cases) {
    const Finished done = packageScript({"--maintainer"}, c.env, dir.path());
    // back() on an empty vector is undefined, hence the separate text for the case that sets
    // nothing.
    SCOPED_TRACE(c.env.empty() ? "nothing set" : c.env.back());
    if (c.said.empty()) {
      // Exactly 1, so that a shell failure such as 127 for a missing command does not pass as a
      // refusal.
      EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 1) << done.status;
      EXPECT_EQ(done.out, "");
      EXPECT_TRUE(has(done.err, "make_deb.sh: ")) << done.err;
    } else {
      EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0) << done.err;
      EXPECT_EQ(done.out, c.said + "\n");
    }
  }
}

TEST(Package, HoldsTheGameInItsPlacesAndStartsFromAnyDirectory) {
  // The directory is compiled into the program, so in a tree configured for another place the file
  // list and the --help check below could not match.
  if (std::string(installedShareDir) != packageLayout)
    GTEST_SKIP() << "the package test needs a tree configured for the package's places: "
                    "-DCMAKE_INSTALL_PREFIX=/usr -DTOLVANE_GAMES_LAYOUT=ON (this one installs to "
                 << installedShareDir << ")";
  TempDir dir;
  const std::string deb = buildPackage(dir);
  ASSERT_TRUE(std::filesystem::exists(deb)) << deb;

  // Every file, owned by root. A new install rule adds its file here.
  std::set<std::string> files;
  std::istringstream listing(output({"/usr/bin/dpkg-deb", "--contents", deb}));
  for (std::string line; std::getline(listing, line);) {
    // The listing is in tar's style and its first character is the entry type; 'd' is a directory,
    // which is left out of both the owner check and the set.
    if (line.empty() || line[0] == 'd') continue;
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    // The path follows the last space: "... 00:00 ./usr/games/tolvane" gives
    // "./usr/games/tolvane". This holds while no packaged path contains a space.
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  // Equality of sets, so an unexpected file fails the test as a missing one does.
  EXPECT_EQ(files, (std::set<std::string>{
                       "./usr/games/tolvane",
                       "./usr/share/applications/io.github.tolvane.Tolvane.desktop",
                       "./usr/share/doc/tolvane/NEWS.gz",
                       "./usr/share/doc/tolvane/changelog.gz",
                       "./usr/share/doc/tolvane/copyright",
                       "./usr/share/games/tolvane/doe.wav",
                       "./usr/share/games/tolvane/play-in-window",
                       "./usr/share/games/tolvane/tolvscor.dat",
                       "./usr/share/icons/hicolor/scalable/apps/tolvane.svg",
                       "./usr/share/man/man6/tolvane.6.gz",
                       "./usr/share/metainfo/io.github.tolvane.Tolvane.metainfo.xml",
                   }));

  // Asked for several fields, dpkg-deb prints "Name: value" lines; for a single one it would print
  // the bare value.
  const std::string fields = output({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Version",
                                     "Section", "Maintainer", "Depends"});
  EXPECT_TRUE(has(fields, "Package: tolvane\n")) << fields;
  EXPECT_TRUE(has(fields, "Version: " + std::string(programVersion) + "\n")) << fields;
  EXPECT_TRUE(has(fields, "Section: games\n")) << fields;
  EXPECT_TRUE(has(fields, std::string("Maintainer: ") + maintainer + "\n")) << fields;
  EXPECT_TRUE(has(fields, "libsdl2-2.0-0 (>= ")) << "the SDL2 runtime, which the program loads: " << fields;

  // Unpacked into a root of its own: md5sums names every file with its sum, and the
  // licences and the changelog are where Debian looks for them.
  const std::string root = dir.file("root"), control = dir.file("control");
  output({"/usr/bin/dpkg-deb", "--extract", deb, root});
  output({"/usr/bin/dpkg-deb", "--control", deb, control});
  std::set<std::string> summed;
  std::istringstream sums(output({"/bin/cat", control + "/md5sums"}));
  // A line is the sum, two spaces and a path without "./", so "./" is put in front to match the
  // names from the listing.
  for (std::string line; std::getline(sums, line);) summed.insert("./" + line.substr(line.find("  ") + 2));
  EXPECT_EQ(summed, files);
  // The paths in md5sums are relative to the package's root, hence the cd. With --strict a
  // malformed line fails too.
  output({"/bin/sh", "-c", "cd '" + root + "' && md5sum --check --strict --quiet '" + control + "/md5sums'"});
  const std::string copyright = output({"/bin/cat", root + "/usr/share/doc/tolvane/copyright"});
  // The newline after "GPL-2" keeps that part from matching "GPL-2+"; the font data has a stanza
  // of its own under the narrower licence.
  for (const char* part : {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
                           "Files: *\n", "License: GPL-2+\n", "Files: src/host/cells/cp437_font_data.cpp\n",
                           "License: GPL-2\n", "/usr/share/common-licenses/GPL-2"})
    EXPECT_TRUE(has(copyright, part)) << part << " in\n" << copyright;
  const std::string changelog = output({"/bin/gzip", "-dc", root + "/usr/share/doc/tolvane/changelog.gz"});
  // rfind from position 0 matches only at the start, so the program's version must be the newest
  // entry and have at least one item.
  EXPECT_EQ(changelog.rfind("tolvane (" + std::string(programVersion) + ") unstable; urgency=medium\n\n  * ", 0), 0u)
      << changelog;
  EXPECT_TRUE(has(changelog, std::string("\n -- ") + maintainer + "  ")) << changelog;
  output({"/usr/bin/appstreamcli", "validate", "--no-net",
          root + "/usr/share/metainfo/io.github.tolvane.Tolvane.metainfo.xml"});
  output({"/usr/bin/desktop-file-validate", root + "/usr/share/applications/io.github.tolvane.Tolvane.desktop"});
  output({"/bin/sh", "-c", "gzip -dc '" + root + "/usr/share/man/man6/tolvane.6.gz' | mandoc -Tlint -W style"});

  // The program as built with Debian's hardening (make check and make deb configure with
  // scripts/debian_flags.sh): bound at once, read-only after relocation, stack protector
  // and fortified calls.
  const std::string program = root + "/usr/games/tolvane";
  const std::string dynamic = output({"/usr/bin/readelf", "--dynamic", program});
  EXPECT_FALSE(has(dynamic, "libSDL2")) << "SDL is loaded on demand, not linked";
  std::ifstream cache(TOLVANE_BUILD_DIR "/CMakeCache.txt");
  // Read from the tree's cached flags. The colon in the prefix keeps out per-configuration entries
  // such as CMAKE_CXX_FLAGS_RELEASE.
  bool hardened = false;
  for (std::string line; std::getline(cache, line);)
    if (line.rfind("CMAKE_CXX_FLAGS:", 0) == 0) hardened = has(line, "-D_FORTIFY_SOURCE");
  if (hardened) {
    EXPECT_TRUE(has(dynamic, "BIND_NOW") || has(dynamic, "Flags: NOW")) << dynamic;
    EXPECT_TRUE(has(output({"/usr/bin/readelf", "--program-headers", program}), "GNU_RELRO"));
    // --wide keeps readelf from shortening long names. "_chk@" matches a versioned call such as
    // __printf_chk@GLIBC but not __stack_chk_fail@, so the two checks stay independent.
    const std::string symbols = output({"/usr/bin/readelf", "--dyn-syms", "--wide", program});
    EXPECT_TRUE(has(symbols, "__stack_chk_fail")) << "no stack protector";
    EXPECT_TRUE(has(symbols, "_chk@")) << "no fortified call";
  } else {
    std::printf("[ NOTE     ] hardening not checked: this tree was configured without "
                "scripts/debian_flags.sh\n");
  }

  // The program names the starter files where the package put them, and a directory set
  // up from them plays, wherever it is started.
  EXPECT_NE(output({program, "--help"}).find("Starter files: /usr/share/games/tolvane/tolvscor.dat"),
            std::string::npos);
  // The path in --help is the installed one, while the files lie under the test's root, so they
  // are copied from there by hand.
  std::filesystem::create_directory(dir.file("play"));
  for (const char* name : {"tolvscor.dat", "doe.wav"})
    std::filesystem::copy_file(root + "/usr/share/games/tolvane/" + name,
                               dir.file("play") + "/" + name);
  // Started in "/", so the score file can be found only through -C.
  PtyOptions o{.argv = {program, "-C", dir.file("play")}, .workDir = "/"};
  o.env["SDL_AUDIODRIVER"] = "dummy";
  PtySession s(o);
  ASSERT_TRUE(s.waitForText("High score is held by")) << s.screen().text();
  ASSERT_TRUE(s.waitForText("Well I wonder what you have to do in this game")) << s.screen().text();
  s.type(keys::ctrlC);
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + defaultWait;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    s.type("x");  // the error wait empties the keyboard first: keep pressing
    status = s.waitExit(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(status) << s.screen().text();
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

}  // namespace
}  // namespace tolvane::testing
