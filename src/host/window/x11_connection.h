// SPDX-License-Identifier: GPL-2.0-or-later
// The file descriptor of the X connection behind an SDL window, for a thread that sleeps
// in poll() on it; -1 when the window is not on X11. Apart, because the X headers define
// macros (CursorShape, None, Status) that clash with names of the program's.
#pragma once

struct SDL_Window;

namespace tolvane {

int x11ConnectionFd(SDL_Window* window);

// Has `lost` called (it must not return) when the window's X connection breaks, instead of
// Xlib's default, which prints its own message and exits with status 1. Nothing when the
// window is not on X11.
void onLostX11Connection(SDL_Window* window, void (*lost)());

}  // namespace tolvane
