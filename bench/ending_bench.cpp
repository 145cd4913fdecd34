// SPDX-License-Identifier: GPL-2.0-or-later
// How fast the built program ends when its terminal fails it, in a pseudo-terminal read back
// by a terminal emulator: SIGTERM while the terminal has stopped reading (goal under 200 ms),
// Ctrl+C typed into such a terminal and then a key (the break's key wait, goal under 500 ms),
// and a terminal closed while SIGHUP is ignored (goal under a second). Each the median of a
// few trials. Prints one table.
//   ending_bench [--rows] [--trials N] [BINARY]   --rows: machine-readable rows only
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "support/temp_dir.h"
#include "support/vterm_harness.h"

using namespace tolvane::testing;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double stuckSignalGoalMs = 200, stuckBreakGoalMs = 500, hangUpGoalMs = 1000;
constexpr auto exitLimit = std::chrono::milliseconds(5000);

struct Trial {
  bool ignoreHangUp = false;
  // From the title screen: prepares the terminal's failure (untimed), then fails it (timed
  // from here until the program has gone).
  std::function<bool(PtySession&)> prepare;
  std::function<void(PtySession&)> fail;
};

// Milliseconds from the failure to the exit; nullopt when a step did not happen.
std::optional<double> runTrial(const std::string& binary, const Trial& trial) {
  TempDir dir;
  dir.write("tolvscor.dat", "\"Ann\"\r\n99999\r\n");
  PtyOptions options{.argv = {binary}, .workDir = dir.path(), .ignoreHangUp = trial.ignoreHangUp};
  options.unsetEnv.push_back("BLASTER");
  PtySession s(options);
  if (!s.waitForText("Well I wonder what you have to do in this game")) return std::nullopt;
  if (trial.prepare && !trial.prepare(s)) return std::nullopt;
  const auto start = SteadyClock::now();
  trial.fail(s);
  if (!s.waitExitUnread(exitLimit)) return std::nullopt;
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = tolvane::bench::hasFlag(argc, argv, "--rows");
  const int trials = static_cast<int>(tolvane::bench::flagValue(argc, argv, "--trials", 5));
  std::string binary = TOLVANE_BINARY;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' && (i == 1 || std::string(argv[i - 1]) != "--trials")) binary = argv[i];

  const auto fill = [](PtySession& s) { return s.fillUntilBlocked(); };
  const struct {
    const char* key;
    const char* label;
    double goalMs;
    Trial trial;
  } measures[] = {
      {"ending.stuck_sigterm", "Ending: SIGTERM, terminal not reading, to the exit", stuckSignalGoalMs,
       {false, fill, [](PtySession& s) { s.signal(SIGTERM); }}},
      {"ending.stuck_break", "Ending: Ctrl+C and a key, terminal not reading, to the exit (200 ms key-wait pause included)",
       stuckBreakGoalMs,
       {false, fill,
        [](PtySession& s) {
          s.type(keys::ctrlC);
          // The break's key wait empties the buffer first: a key typed with the Ctrl+C may
          // go with it, so one more follows once the report has had its moment.
          for (int i = 0; i < 20 && !s.waitExitUnread(std::chrono::milliseconds(25)); ++i) s.type("x");
        }}},
      {"ending.hangup_ignored", "Ending: terminal closed, SIGHUP ignored, to the exit", hangUpGoalMs,
       {true, nullptr, [](PtySession& s) { s.closeTerminal(); }}},
  };

  if (!rows) std::printf("%-56s %10s %10s\n", "measure (median of trials)", "ms", "goal");
  for (const auto& m : measures) {
    std::vector<double> times;
    for (int t = 0; t < trials; ++t) {
      const auto ms = runTrial(binary, m.trial);
      if (!ms) return std::fprintf(stderr, "ending_bench: %s: a step did not happen\n", m.key), 1;
      times.push_back(*ms);
    }
    const double median = tolvane::bench::median(times);
    char goal[32];
    std::snprintf(goal, sizeof goal, "<%g", m.goalMs);
    if (rows) tolvane::bench::printRow(m.key, median, "ms", goal, m.label);
    else std::printf("%-56s %10.1f %10s\n", m.label, median, goal);
  }
  return 0;
}
