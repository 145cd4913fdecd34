// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a program to its end without a terminal (standard input from /dev/null) and hands
// back its exit status and everything it wrote to standard output and standard error.
#pragma once
#include <string>
#include <vector>

namespace tolvane::testing {

struct Finished {
  int status = -1;  // the raw wait status
  std::string out, err;
};

// argv[0] is the program's path; `workDir` empty keeps the current directory.
Finished runProgramToEnd(const std::vector<std::string>& argv, const std::string& workDir = {});

}  // namespace tolvane::testing
