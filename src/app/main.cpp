// SPDX-License-Identifier: GPL-2.0-or-later
// Tolvane: reads the command line, builds the real host, runs the game under the program
// runner and exits with its status. Standard input and output must be the terminal, or
// with --window a desktop window takes their place.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/install_paths.h"
#include "app/options.h"
#include "app/score_file_hint.h"
#include "console/fatal_error.h"
#include "console/program_runner.h"
#include "console/runtime.h"
#include "game/game.h"
#include "game/game_texts.h"
#include "host/real_host.h"
#include "host/terminal/terminal_session.h"

namespace {

using namespace tolvane;

// After the terminal is back: a missing high-score file gets a line that says what to do.
void hintAtEnd(int errorNumber) {
  if (errorNumber != err::fileNotFound) return;
  if (::access(text::scoreFileName, F_OK) == 0 || errno != ENOENT) return;
  std::error_code failed;
  const std::string here = std::filesystem::current_path(failed).string();
  std::fprintf(stderr, "%s\n",
               missingScoreFileHint(failed ? "." : here, installedShareDir).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "tolvane: %s (try 'tolvane --help')\n", parsed.error.c_str());
    return exitUsage;
  }
  const Options& options = parsed.options;
  if (options.showHelp || options.showVersion) {
    std::fputs((options.showHelp ? usageText() : versionText()).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitNormal : exitRunTimeError;
  }
  const auto presentation = presentationNamed(options.presentation);
  if (!options.presentation.empty() && !presentation) {
    std::fprintf(stderr, "tolvane: invalid presentation '%s': sharp, aspect or fill (try 'tolvane --help')\n",
                 options.presentation.c_str());
    return exitUsage;
  }
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
    std::fprintf(stderr, "tolvane: cannot change to directory '%s': %s\n",
                 options.directory.c_str(), std::strerror(errno));
    return exitUsage;
  }

  // A file grown past the size limit (ulimit -f) must be a write that fails, reported as
  // "Disk full" with the old score file kept, not a death that loses the score.
  ::signal(SIGXFSZ, SIG_IGN);

  std::unique_ptr<RealHost> host;
  try {
    std::string why;
    host = options.window ? RealHost::openWindow(why, presentation) : RealHost::open(why);
    if (!host) {
      std::fprintf(stderr, "tolvane: %s\n", why.c_str());
      return exitNoTerminal;
    }
    Runtime& rt = host->runtime();
    ProgramEnd end;
    const int status = runProgram(rt, [&] { runGame(rt, host->wave()); }, &end);
    // A window keeps the last texts readable until a key, unless a key just ended the run.
    host->close(!end.keyWaited);
    hintAtEnd(end.errorNumber);
    return status;
  } catch (const std::exception& e) {
    // Nothing the game raises gets here: this is the host failing under it (a thread that
    // cannot start, memory gone). The terminal is given back before the message.
    if (host) host->close();
    std::fprintf(stderr, "tolvane: %s\n", e.what());
    return exitRunTimeError;
  }
}
