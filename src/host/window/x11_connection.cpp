// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/x11_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <type_traits>

namespace tolvane {

// Reaches beneath an SDL window to its X11 connection, to give its file descriptor, to install a
// callback for its loss, and to copy a surface's pixels straight into the window. An X11Puts comes
// from open, and put draws nothing until attach has wrapped a surface. The wrapped pixels are
// borrowed, so they must outlive their use by put. Where SDL has no X11 driver, stubs answer with
// -1, null, false or 0.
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
// Xlib's handler takes no user data, so the callback sits in one pointer for the whole process; a
// later registration replaces it.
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
  // With RTLD_NOLOAD, dlopen loads nothing: it gives null unless the library is already in the
  // process.
  if (xlib == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetIOErrorHandler"))) {
    lostHandler = lost;
    set(lostConnection);
  }
  // Drops just the reference taken above; SDL's own keeps the library, and so the installed
  // handler, in place.
  dlclose(xlib);
#else
  (void)window;
  (void)lost;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
struct X11Puts::Xlib {
  void* library = nullptr;
  ::Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  decltype(&XCreateGC) createGC = nullptr;
  decltype(&XFreeGC) freeGC = nullptr;
  decltype(&XGetWindowAttributes) getAttributes = nullptr;
  decltype(&XCreateImage) createImage = nullptr;
  decltype(&XPutImage) putImage = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XPending) pending = nullptr;
};

std::unique_ptr<X11Puts> X11Puts::open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto x = std::make_unique<Xlib>();
  x->library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);  // SDL's, loaded already
  if (x->library == nullptr) return nullptr;
  const auto find = [&](auto& f, const char* name) {
    f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(x->library, name));
    return f != nullptr;
  };
  x->display = info.info.x11.display;
  x->window = info.info.x11.window;
  // The graphics context comes last because it is made through createGC, found first. Whichever
  // step fails, there is then no context to free.
  if (!find(x->createGC, "XCreateGC") || !find(x->freeGC, "XFreeGC") ||
      !find(x->getAttributes, "XGetWindowAttributes") || !find(x->createImage, "XCreateImage") ||
      !find(x->putImage, "XPutImage") || !find(x->flush, "XFlush") || !find(x->pending, "XPending") ||
      (x->gc = x->createGC(x->display, x->window, 0, nullptr)) == nullptr) {
    dlclose(x->library);
    return nullptr;
  }
  return std::unique_ptr<X11Puts>(new X11Puts(std::move(x)));
}

X11Puts::X11Puts(std::unique_ptr<Xlib> x) : x_(std::move(x)) {}

X11Puts::~X11Puts() {
  // The image goes first, since destroying it runs Xlib code that the last line may unload.
  release();
  x_->freeGC(x_->display, x_->gc);
  dlclose(x_->library);
}

// The image wraps the surface's pixels, which stay the surface's.
void X11Puts::release() {
  if (x_->image == nullptr) return;
  // destroy_image frees the data it points to as well, so the pointer is cleared to spare the
  // surface's pixels.
  x_->image->data = nullptr;
  x_->image->f.destroy_image(x_->image);
  x_->image = nullptr;
}

bool X11Puts::attach(SDL_Surface* surface) {
  release();
  XWindowAttributes a;
  if (surface == nullptr || surface->format->BytesPerPixel != 4 || x_->getAttributes(x_->display, x_->window, &a) == 0)
    return false;
  x_->image = x_->createImage(x_->display, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0,
                              static_cast<char*>(surface->pixels), static_cast<unsigned>(surface->w),
                              static_cast<unsigned>(surface->h), 32, surface->pitch);
  // Depth alone does not settle the layout: a visual of depth 24 usually stores 32 bits per pixel,
  // which the surface's 4 bytes must match.
  return x_->image != nullptr && x_->image->bits_per_pixel == 32;
}

void X11Puts::put(const SDL_Rect* rects, int count) {
  if (x_->image == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& r = rects[i];
    // Source and target positions are the same: a rectangle at (18, 32) lands at (18, 32) in the
    // window, unscaled.
    x_->putImage(x_->display, x_->window, x_->gc, x_->image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                 static_cast<unsigned>(r.h));
  }
  // Xlib buffers requests; the flush sends them without waiting for the server to handle them.
  x_->flush(x_->display);
}

// Counts events Xlib has already read into its queue too, which polling the descriptor alone would
// miss.
int X11Puts::pending() { return x_->pending(x_->display); }
#else
struct X11Puts::Xlib {};
std::unique_ptr<X11Puts> X11Puts::open(SDL_Window*) { return nullptr; }
X11Puts::X11Puts(std::unique_ptr<Xlib> x) : x_(std::move(x)) {}
X11Puts::~X11Puts() = default;
void X11Puts::release() {}
bool X11Puts::attach(SDL_Surface*) { return false; }
void X11Puts::put(const SDL_Rect*, int) {}
int X11Puts::pending() { return 0; }
#endif

}  // namespace tolvane
