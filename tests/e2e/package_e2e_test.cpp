// SPDX-License-Identifier: GPL-2.0-or-later
// The Debian package as a user gets it: the file list, the fields apt reads, and the
// program from the package unpacked into a root of its own, started from elsewhere with -C.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "app/install_paths.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

namespace tolvane::testing {
namespace {

std::string output(const std::vector<std::string>& argv) {
  const Finished done = runProgramToEnd(argv);
  EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0)
      << argv.front() << " " << argv.at(1) << ": " << done.err;
  return done.out;
}

// Builds the package from this build tree, as make deb does from its own.
std::string buildPackage(const TempDir& dir) {
  const Finished made = runProgramToEnd({"/bin/bash", TOLVANE_SOURCE_DIR "/scripts/make_deb.sh",
                                         TOLVANE_BUILD_DIR, dir.file("out")});
  EXPECT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 0) << made.err;
  std::string arch = output({"/usr/bin/dpkg", "--print-architecture"});
  arch.erase(arch.find_last_not_of('\n') + 1);
  const std::string deb =
      dir.file("out") + "/tolvane_" + std::string(programVersion) + "_" + arch + ".deb";
  EXPECT_EQ(made.out, deb + "\n");
  return deb;
}

TEST(Package, HoldsTheGameInItsPlacesAndStartsFromAnyDirectory) {
  TempDir dir;
  const std::string deb = buildPackage(dir);
  ASSERT_TRUE(std::filesystem::exists(deb)) << deb;

  // Every file, owned by root. A new install rule adds its file here.
  std::set<std::string> files;
  std::istringstream listing(output({"/usr/bin/dpkg-deb", "--contents", deb}));
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line[0] == 'd') continue;
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(files, (std::set<std::string>{
                       "./usr/games/tolvane",
                       "./usr/share/applications/tolvane.desktop",
                       "./usr/share/doc/tolvane/copyright",
                       "./usr/share/games/tolvane/doe.wav",
                       "./usr/share/games/tolvane/play-in-window",
                       "./usr/share/games/tolvane/tolvscor.dat",
                       "./usr/share/icons/hicolor/scalable/apps/tolvane.svg",
                       "./usr/share/man/man6/tolvane.6.gz",
                   }));

  const std::string fields = output({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Version",
                                     "Section", "Depends"});
  EXPECT_NE(fields.find("Package: tolvane\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Version: " + std::string(programVersion) + "\n"), std::string::npos)
      << fields;
  EXPECT_NE(fields.find("Section: games\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("libsdl2-2.0-0"), std::string::npos) << "the SDL2 runtime: " << fields;

  // Unpacked into a root of its own: the program names the starter files where the
  // package put them, and a directory set up from them plays, wherever it is started.
  const std::string root = dir.file("root");
  output({"/usr/bin/dpkg-deb", "--extract", deb, root});
  const std::string program = root + "/usr/games/tolvane";
  EXPECT_NE(output({program, "--help"}).find("Starter files: /usr/share/games/tolvane/tolvscor.dat"),
            std::string::npos);
  std::filesystem::create_directory(dir.file("play"));
  for (const char* name : {"tolvscor.dat", "doe.wav"})
    std::filesystem::copy_file(root + "/usr/share/games/tolvane/" + name,
                               dir.file("play") + "/" + name);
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
