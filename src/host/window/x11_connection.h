// SPDX-License-Identifier: GPL-2.0-or-later
// The file descriptor of the X connection behind an SDL window, for a thread that sleeps
// in poll() on it; -1 when the window is not on X11. Apart, because the X headers define
// macros (CursorShape, None, Status) that clash with names of the program's.
#pragma once
#include <memory>

struct SDL_Window;
struct SDL_Surface;
struct SDL_Rect;

namespace tolvane {

int x11ConnectionFd(SDL_Window* window);

// Has `lost` called (it must not return) when the window's X connection breaks, instead of
// Xlib's default, which prints its own message and exits with status 1. Nothing when the
// window is not on X11.
void onLostX11Connection(SDL_Window* window, void (*lost)());

// Puts rectangles of an X11 window's SDL surface on the window with the pixels in the
// request itself, so nothing waits for the server: SDL's own update waits for the
// server's reply after every frame (its shared memory must not change while the server
// reads it), a round trip and a second wake-up a frame.
class X11Puts {
 public:
  // nullptr when the window is not on X11 or Xlib lacks a function.
  static std::unique_ptr<X11Puts> open(SDL_Window* window);
  ~X11Puts();
  X11Puts(const X11Puts&) = delete;
  X11Puts& operator=(const X11Puts&) = delete;

  // The window's surface, again after each new one (a resize); false: it cannot be put.
  bool attach(SDL_Surface* surface);
  // Sends the rectangles of the attached surface, then flushes.
  void put(const SDL_Rect* rects, int count);
  // XPending: flushes, then the events Xlib holds after reading what the connection has
  // (also what an earlier wait for a reply read past). 0: a poll of the connection's
  // descriptor sees the next one.
  int pending();

  struct Xlib;

 private:
  explicit X11Puts(std::unique_ptr<Xlib> x);
  void release();
  std::unique_ptr<Xlib> x_;
};

}  // namespace tolvane
