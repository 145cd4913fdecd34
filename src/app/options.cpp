// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/options.h"

#include <getopt.h>

#include <algorithm>
#include <vector>

#include "app/install_paths.h"

namespace tolvane {

namespace {

struct OptionRow {
  const char* longName;
  char shortName;            // 0: only the long form
  const char* argumentName;  // nullptr: takes no argument
  const char* help;
  void (*apply)(Options& options, const char* argument);
};

// One row per option, in the order --help lists them.
const OptionRow optionTable[] = {
    {"directory", 'C', "DIR", "play in DIR instead of the current directory",
     [](Options& o, const char* dir) { o.directory = dir; }},
    {"window", 0, nullptr, "play in a window of its own instead of the terminal",
     [](Options& o, const char*) { o.window = true; }},
    {"presentation", 0, "MODE", "how --window scales: sharp, aspect (4:3) or fill",
     [](Options& o, const char* mode) { o.presentation = mode; }},
    {"help", 'h', nullptr, "show this help and exit",
     [](Options& o, const char*) { o.showHelp = true; }},
    {"version", 0, nullptr, "show the version and exit",
     [](Options& o, const char*) { o.showVersion = true; }},
};
constexpr int rowCount = static_cast<int>(std::size(optionTable));
// getopt_long's value for a row without a short form: past every character.
constexpr int longOnlyBase = 256;

int valueOf(int row) {
  return optionTable[row].shortName ? optionTable[row].shortName : longOnlyBase + row;
}

int rowOf(int value) {
  for (int row = 0; row < rowCount; ++row)
    if (valueOf(row) == value) return row;
  return -1;
}

// The option as it was typed: its long form, or its short one.
std::string spelled(int row, const char* given) {
  const bool typedLong = given[0] == '-' && given[1] == '-';
  return typedLong || !optionTable[row].shortName
             ? std::string("--") + optionTable[row].longName
             : std::string("-") + optionTable[row].shortName;
}

// "  -C, --directory=DIR" and the like: the left column of the usage text.
std::string synopsis(const OptionRow& row) {
  std::string text = row.shortName ? std::string("  -") + row.shortName + ", " : "      ";
  text += std::string("--") + row.longName;
  if (row.argumentName) text += std::string("=") + row.argumentName;
  return text;
}

}  // namespace

ParsedOptions parseOptions(int argc, char* const argv[]) {
  std::vector<option> longOptions;
  // ':' first: a missing argument comes back as ':', told apart from an unknown option.
  std::string shortOptions = ":";
  for (int row = 0; row < rowCount; ++row) {
    const OptionRow& r = optionTable[row];
    longOptions.push_back({r.longName, r.argumentName ? required_argument : no_argument,
                           nullptr, valueOf(row)});
    if (r.shortName) {
      shortOptions += r.shortName;
      if (r.argumentName) shortOptions += ':';
    }
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  ParsedOptions parsed;
  optind = 0;  // a fresh scan on every call
  opterr = 0;  // the messages are ours, one line each
  for (;;) {
    const int value = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
    if (value == -1) break;
    const char* given = argv[std::min(optind, argc) - 1];
    if (value == '?' || value == ':') {
      const int row = rowOf(optopt);
      if (value == ':')
        parsed.error = "option '" + (row >= 0 ? spelled(row, given) : std::string(given)) +
                       "' requires an argument";
      else if (row >= 0)
        parsed.error = "option '" + spelled(row, given) + "' takes no argument";
      else if (optopt != 0)
        parsed.error = std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
      else
        parsed.error = std::string("unrecognized option '") + given + "'";
      return parsed;
    }
    const int row = rowOf(value);
    optionTable[row].apply(parsed.options, optarg);
  }
  if (optind < argc) parsed.error = std::string("unexpected argument '") + argv[optind] + "'";
  return parsed;
}

std::string usageText() {
  std::size_t width = 0;
  for (const OptionRow& row : optionTable) width = std::max(width, synopsis(row).size());
  std::string text =
      "Usage: tolvane [OPTION]...\n"
      "Dodge four chasers on an 80x25 text screen with the arrow keys.\n"
      "The high score is kept in tolvscor.dat in the directory played in, and the\n"
      "closing sound is doe.wav beside it; BLASTER says where the sound card is\n"
      "(A220 I5 D1 H5 P330 T6 for the one the game simulates).\n\n";
  for (const OptionRow& row : optionTable) {
    const std::string left = synopsis(row);
    text += left + std::string(width + 2 - left.size(), ' ') + row.help + "\n";
  }
  text += std::string("\nStarter files: ") + installedShareDir +
          "/tolvscor.dat and doe.wav\nThe manual: man 6 tolvane\n";
  return text;
}

// In the GNU form: name and version, the copyright, the licence, the warranty.
std::string versionText() {
  return std::string("tolvane ") + programVersion +
         "\n"
         "Copyright (C) 2026-2027 the Tolvane developers.\n"
         "License GPLv2+: GNU GPL version 2 or later <https://gnu.org/licenses/old-licenses/gpl-2.0.html>.\n"
         "Its font, by H. Peter Anvin, is GPLv2 only, so this program as built is GPLv2.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace tolvane
