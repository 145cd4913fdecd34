// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/x11_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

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

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
void (*lostHandler)() = nullptr;
int lostConnection(Display*) {
  lostHandler();
  return 0;  // not reached
}
}  // namespace
#endif

void onLostX11Connection(SDL_Window* window, void (*lost)()) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x11ConnectionFd(window) < 0) return;
  // The program does not link Xlib: SDL has loaded it, and its handler function is looked
  // up there.
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetIOErrorHandler"))) {
    lostHandler = lost;
    set(lostConnection);
  }
  dlclose(xlib);
#else
  (void)window;
  (void)lost;
#endif
}

}  // namespace tolvane
