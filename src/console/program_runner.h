// SPDX-License-Identifier: GPL-2.0-or-later
// The one top-level runner: runs the program's main sequence and turns the way it ended
// into what the user sees and the exit status. After a FatalError: the error report at the
// console's cursor and the error wait, status 1. After Ctrl+Break: "*Break*" and the same
// wait, status 0. After endProgram or the end of the sequence: status 0. Files are closed
// and the speaker stopped on every path.
#pragma once
#include <functional>
#include <string>

namespace tolvane {

struct Runtime;
class FatalError;

inline constexpr int exitNormal = 0;
inline constexpr int exitRunTimeError = 1;

// The report text: CR LF, the message, the location part, CR LF.
std::string errorReport(const FatalError& error);

// How the program ended, for what main does after the runner.
struct ProgramEnd {
  int errorNumber = 0;     // the run-time error that ended the program, or 0
  bool keyWaited = false;  // the end was the error wait, so a key closed it
};

int runProgram(Runtime& rt, const std::function<void()>& mainSequence, ProgramEnd* end = nullptr);

}  // namespace tolvane
