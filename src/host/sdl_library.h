// SPDX-License-Identifier: GPL-2.0-or-later
// SDL2 is loaded on first use (sdl_library.cpp), not linked.
#pragma once

namespace tolvane {

// Loads libSDL2 if that has not been tried yet; true when it is there.
bool sdlAvailable();

}  // namespace tolvane
