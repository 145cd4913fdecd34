// Tolvane: builds the real host, runs the game under the program runner and exits with its
// status. Standard input and output must be the terminal, or with --window a desktop window
// takes their place.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "console/program_runner.h"
#include "console/runtime.h"
#include "game/game.h"
#include "host/real_host.h"
#include "host/terminal/terminal_session.h"

int main(int argc, char** argv) {
  using namespace tolvane;
  std::unique_ptr<RealHost> host;
  try {
    std::string why;
    const bool window = argc == 2 && std::strcmp(argv[1], "--window") == 0;
    host = window ? RealHost::openWindow(why) : RealHost::open(why);
    if (!host) {
      std::fprintf(stderr, "tolvane: %s\n", why.c_str());
      return exitNoTerminal;
    }
    Runtime& rt = host->runtime();
    bool keyWaited = false;
    const int status = runProgram(rt, [&] { runGame(rt, host->wave()); }, &keyWaited);
    // A window keeps the last texts readable until a key, unless a key just ended the run.
    host->close(!keyWaited);
    return status;
  } catch (const std::exception& e) {
    // Nothing the game raises gets here: this is the host failing under it (a thread that
    // cannot start, memory gone). The terminal is given back before the message.
    if (host) host->close();
    std::fprintf(stderr, "tolvane: %s\n", e.what());
    return exitRunTimeError;
  }
}
