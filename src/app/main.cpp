// Tolvane: builds the real host, runs the game under the program runner and exits with its
// status. Standard input and output must be the terminal.
#include <cstdio>
#include <exception>

#include "console/program_runner.h"
#include "console/runtime.h"
#include "game/game.h"
#include "host/real_host.h"
#include "host/terminal/terminal_session.h"

int main() {
  using namespace tolvane;
  std::string why;
  auto host = RealHost::open(why);
  if (!host) {
    std::fprintf(stderr, "tolvane: %s\n", why.c_str());
    return exitNoTerminal;
  }
  try {
    Runtime& rt = host->runtime();
    const int status = runProgram(rt, [&] { runGame(rt, host->wave()); });
    host->close();
    return status;
  } catch (const std::exception& e) {
    // Nothing the game raises gets here; this is the host failing under it.
    host->close();
    std::fprintf(stderr, "tolvane: %s\n", e.what());
    return exitRunTimeError;
  }
}
