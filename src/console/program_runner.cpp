// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/program_runner.h"

#include <cmath>
#include <new>
#include <optional>
#include <source_location>

#include "console/fatal_error.h"
#include "console/files.h"
#include "console/runtime.h"

namespace tolvane {

namespace {

constexpr char moduleName[] = "TOLVANE ";
constexpr char crLf[] = "\r\n";
constexpr char breakText[] = "*Break*";
constexpr char keyPrompt[] = "Hit any key to return to system";
// The short pause before the keyboard is emptied, so a key still held from the moment of
// the error does not end the wait at once.
constexpr double errorWaitPauseSeconds = 0.2;
constexpr double secondsPerDay = 86400.0;

double secondsSince(Runtime& rt, double start) {
  return std::fmod(rt.clock.timeOfDay() - start + secondsPerDay, secondsPerDay);
}

void show(Runtime& rt) { rt.console.present(true); }

// The error wait. It checks no break or pause keys through lineStart, so a Ctrl+C here
// cannot start a second stop; Ctrl+C simply ends the wait like any key.
void errorWait(Runtime& rt) {
  rt.console.directOut(crLf);
  rt.console.directOut(keyPrompt);
  show(rt);
  const double start = rt.clock.timeOfDay();
  for (double passed; (passed = secondsSince(rt, start)) < errorWaitPauseSeconds;) {
    rt.clock.idleFor(errorWaitPauseSeconds - passed);
    show(rt);
  }
  rt.keyboard.clear();
  rt.keyboard.takeBreak();
  rt.keyboard.takePause();
  const Keyboard::Awaited awaited(rt.keyboard);
  for (;;) {
    if (rt.keyboard.pop() || rt.keyboard.takeBreak()) break;
    rt.keyboard.takePause();  // the pause key reaches no buffer: it is no keystroke
    rt.clock.idleFor(untilWoken);
    show(rt);
  }
  rt.console.directOut(crLf);
  show(rt);
}

// Closes every file; a failure is reported unless an error report already stands.
void closeFilesAtEnd(Runtime& rt, std::optional<FatalError>& error) {
  try {
    closeAllFiles(rt);
  } catch (const FatalError& closing) {
    if (error) return;
    error = closing;
    rt.console.directOut(errorReport(closing));
    show(rt);
  }
}

}  // namespace

std::string errorReport(const FatalError& error) {
  std::string text = crLf;
  text += error.message();
  text += " in line No line number in module ";
  text += moduleName;
  text += " at address ";
  text += error.site().text();
  text += crLf;
  return text;
}

int runProgram(Runtime& rt, const std::function<void()>& mainSequence, ProgramEnd* end) {
  std::optional<FatalError> error;
  bool stoppedByBreak = false;
  try {
    mainSequence();
  } catch (const FatalError& raised) {
    error = raised;
  } catch (const std::bad_alloc&) {
    // The only memory the program asks for grows with its strings.
    error = FatalError(err::outOfStringSpace, ErrorSite::of(std::source_location::current()));
  } catch (const BreakStop&) {
    stoppedByBreak = true;
  } catch (const EndProgram&) {
  }

  if (error) {
    rt.console.directOut(errorReport(*error));
    show(rt);
  } else if (stoppedByBreak) {
    rt.keyboard.clear();
    rt.console.directOut(breakText);
    show(rt);
  }
  closeFilesAtEnd(rt, error);
  rt.speaker.stop();
  const bool wait = (error || stoppedByBreak) && rt.interactive;
  if (wait) errorWait(rt);
  show(rt);
  if (end) *end = {error ? error->number() : 0, wait};
  return error ? exitRunTimeError : exitNormal;
}

}  // namespace tolvane
