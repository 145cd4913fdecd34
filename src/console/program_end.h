// SPDX-License-Identifier: GPL-2.0-or-later
// The checks and ends that every statement and waiting loop shares: lineStart acts on the
// break and pause keys; endProgram and breakStop end the program by throwing.
#pragma once

namespace tolvane {

struct Runtime;

// Ctrl+Break since the last check: breakStop. The pause key: hold here, polling, until it
// is pressed again (Ctrl+Break during the hold still stops); likewise while the keyboard's
// outside hold is on.
void lineStart(Runtime& rt);
[[noreturn]] void endProgram(Runtime& rt);
[[noreturn]] void breakStop(Runtime& rt);

}  // namespace tolvane
