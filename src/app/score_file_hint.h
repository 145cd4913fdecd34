// SPDX-License-Identifier: GPL-2.0-or-later
// The one line for standard error, after the terminal is given back, when the game stopped
// because the high-score file is missing: it names the file and the directory, and how to
// start one from the installed starter file.
#pragma once
#include <string>

namespace tolvane {

// `directory` is where the game looked; `shareDir` where the starter files are installed.
// Both are quoted for a shell where needed; control characters are shown as '?' so no
// name can reach the terminal as a control sequence.
std::string missingScoreFileHint(const std::string& directory, const std::string& shareDir);

}  // namespace tolvane
