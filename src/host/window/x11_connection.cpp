// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/x11_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace tolvane {

int x11ConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
#endif
  return -1;
}

}  // namespace tolvane
