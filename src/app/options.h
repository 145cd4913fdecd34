// SPDX-License-Identifier: GPL-2.0-or-later
// The command line, in the usual GNU form. Every option is one row of a table (options.cpp)
// that both the parser and the usage text read, so adding an option is adding a row and
// the field it sets. Without options the program is the plain game in the current
// directory.
#pragma once
#include <string>

namespace tolvane {

// A bogus option or argument, or a -C directory that cannot be entered.
inline constexpr int exitUsage = 2;

struct Options {
  bool showHelp = false;
  bool showVersion = false;
  std::string directory;  // -C: empty keeps the current directory
  bool window = false;    // --window: a desktop window instead of the terminal
  std::string presentation;  // --presentation: how the window scales; empty: as last time
};

struct ParsedOptions {
  Options options;
  std::string error;  // one line without the program name; empty when the line was good
};

// Reads argv[1..argc-1]; may be called more than once.
ParsedOptions parseOptions(int argc, char* const argv[]);

// What --help prints: the usage line, one line per option, where the starter files are.
std::string usageText();
// What --version prints.
std::string versionText();

}  // namespace tolvane
