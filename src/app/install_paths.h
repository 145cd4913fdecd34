// SPDX-License-Identifier: GPL-2.0-or-later
// Where the build says the program's files are installed, and its version.
#pragma once

namespace tolvane {

#ifndef TOLVANE_SHARE_DIR
#define TOLVANE_SHARE_DIR "/usr/local/share/tolvane"
#endif
#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0"
#endif

// The starter tolvscor.dat and doe.wav.
inline constexpr char installedShareDir[] = TOLVANE_SHARE_DIR;
inline constexpr char programVersion[] = TOLVANE_VERSION;

}  // namespace tolvane
