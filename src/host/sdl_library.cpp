// SPDX-License-Identifier: GPL-2.0-or-later
// SDL2 reached at run time. The program does not link libSDL2: a terminal game without
// sound or window would otherwise map SDL and the fifty libraries it pulls in (X11,
// Wayland, PulseAudio, ...) at every start. Each SDL function the program calls is defined
// here under SDL's own name and forwards to the real one, which the first call looks up in
// libSDL2-2.0.so.0. SDL's headers still give every type and signature, so a definition that
// differs from the header's declaration does not compile.
//
// A new SDL call must be added to the list below (the link fails until it is).
//
// Without the library, SDL_InitSubSystem fails and SDL_GetError says why, so the sound
// stays silent and the window reports that it cannot open; every other call is only made
// after a successful SDL_InitSubSystem.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <string>

#include "host/sdl_library.h"

namespace tolvane {

namespace {

constexpr const char* libraryName = "libSDL2-2.0.so.0";

struct Library {
  void* handle = nullptr;
  std::string error;
};

const Library& library() {
  static const Library loaded = [] {
    Library l;
    l.handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      const char* why = dlerror();
      l.error = why != nullptr ? why : std::string(libraryName) + ": cannot be loaded";
    }
    return l;
  }();
  return loaded;
}

void* symbol(const char* name) {
  const Library& l = library();
  return l.handle != nullptr ? dlsym(l.handle, name) : nullptr;
}

}  // namespace

bool sdlAvailable() { return library().handle != nullptr; }

}  // namespace tolvane

// R name(params) forwards to the library's own; `fallback` is the result without it.
#define TOLVANE_SDL_FORWARD(R, name, params, args, fallback)                          \
  extern "C" R name params {                                                          \
    using Function = R(*) params;                                                     \
    static const auto real = reinterpret_cast<Function>(tolvane::symbol(#name));      \
    if (real == nullptr) return fallback;                                             \
    return real args;                                                                 \
  }

// Start and end, and what is called before a start.
TOLVANE_SDL_FORWARD(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
TOLVANE_SDL_FORWARD(void, SDL_QuitSubSystem, (Uint32 flags), (flags), void())
TOLVANE_SDL_FORWARD(Uint32, SDL_WasInit, (Uint32 flags), (flags), 0)
TOLVANE_SDL_FORWARD(void, SDL_Quit, (void), (), void())
TOLVANE_SDL_FORWARD(void, SDL_TLSCleanup, (void), (), void())
TOLVANE_SDL_FORWARD(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
TOLVANE_SDL_FORWARD(SDL_bool, SDL_ResetHint, (const char* name), (name), SDL_FALSE)
TOLVANE_SDL_FORWARD(const char*, SDL_GetHint, (const char* name), (name), nullptr)
TOLVANE_SDL_FORWARD(void, SDL_LogSetOutputFunction, (SDL_LogOutputFunction callback, void* userdata),
                    (callback, userdata), void())
TOLVANE_SDL_FORWARD(const char*, SDL_GetError, (void), (), tolvane::library().error.c_str())

// Audio.
TOLVANE_SDL_FORWARD(SDL_AudioDeviceID, SDL_OpenAudioDevice,
                    (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                     int allowed_changes),
                    (device, iscapture, desired, obtained, allowed_changes), 0)
TOLVANE_SDL_FORWARD(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev), void())
TOLVANE_SDL_FORWARD(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on), void())
TOLVANE_SDL_FORWARD(const char*, SDL_GetCurrentAudioDriver, (void), (), nullptr)
TOLVANE_SDL_FORWARD(const char*, SDL_GetCurrentVideoDriver, (void), (), nullptr)

// Events.
TOLVANE_SDL_FORWARD(int, SDL_PollEvent, (SDL_Event * event), (event), 0)
TOLVANE_SDL_FORWARD(void, SDL_PumpEvents, (void), (), void())
TOLVANE_SDL_FORWARD(int, SDL_PeepEvents,
                    (SDL_Event * events, int numevents, SDL_eventaction action, Uint32 minType, Uint32 maxType),
                    (events, numevents, action, minType, maxType), -1)
TOLVANE_SDL_FORWARD(int, SDL_WaitEvent, (SDL_Event * event), (event), 0)
TOLVANE_SDL_FORWARD(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout), 0)
TOLVANE_SDL_FORWARD(int, SDL_PushEvent, (SDL_Event * event), (event), -1)
TOLVANE_SDL_FORWARD(Uint32, SDL_RegisterEvents, (int numevents), (numevents), static_cast<Uint32>(-1))
TOLVANE_SDL_FORWARD(void, SDL_StartTextInput, (void), (), void())
TOLVANE_SDL_FORWARD(void, SDL_StopTextInput, (void), (), void())

// The window.
TOLVANE_SDL_FORWARD(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
                    (title, x, y, w, h, flags), nullptr)
TOLVANE_SDL_FORWARD(void, SDL_DestroyWindow, (SDL_Window * window), (window), void())
TOLVANE_SDL_FORWARD(void, SDL_HideWindow, (SDL_Window * window), (window), void())
TOLVANE_SDL_FORWARD(void, SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title), void())
TOLVANE_SDL_FORWARD(void, SDL_SetWindowIcon, (SDL_Window * window, SDL_Surface* icon), (window, icon), void())
TOLVANE_SDL_FORWARD(void, SDL_SetWindowMinimumSize, (SDL_Window * window, int min_w, int min_h),
                    (window, min_w, min_h), void())
TOLVANE_SDL_FORWARD(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags), -1)
TOLVANE_SDL_FORWARD(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window), 0)
TOLVANE_SDL_FORWARD(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window), nullptr)
TOLVANE_SDL_FORWARD(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window), -1)
TOLVANE_SDL_FORWARD(int, SDL_UpdateWindowSurfaceRects, (SDL_Window * window, const SDL_Rect* rects, int numrects),
                    (window, rects, numrects), -1)
TOLVANE_SDL_FORWARD(void, SDL_EnableScreenSaver, (void), (), void())
TOLVANE_SDL_FORWARD(int, SDL_ShowCursor, (int toggle), (toggle), -1)
TOLVANE_SDL_FORWARD(int, SDL_GetDisplayBounds, (int displayIndex, SDL_Rect* rect), (displayIndex, rect), -1)
TOLVANE_SDL_FORWARD(void, SDL_DisableScreenSaver, (void), (), void())
TOLVANE_SDL_FORWARD(SDL_bool, SDL_IsScreenSaverEnabled, (void), (), SDL_FALSE)
TOLVANE_SDL_FORWARD(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo* info), (window, info),
                    SDL_FALSE)
TOLVANE_SDL_FORWARD(int, SDL_GetDisplayUsableBounds, (int displayIndex, SDL_Rect* rect), (displayIndex, rect), -1)

// Surfaces.
TOLVANE_SDL_FORWARD(int, SDL_SoftStretchLinear,
                    (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, const SDL_Rect* dstrect),
                    (src, srcrect, dst, dstrect), -1)
TOLVANE_SDL_FORWARD(SDL_Surface*, SDL_CreateRGBSurfaceWithFormat,
                    (Uint32 flags, int width, int height, int depth, Uint32 format),
                    (flags, width, height, depth, format), nullptr)
TOLVANE_SDL_FORWARD(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,
                    (void* pixels, int width, int height, int depth, int pitch, Uint32 format),
                    (pixels, width, height, depth, pitch, format), nullptr)
TOLVANE_SDL_FORWARD(int, SDL_SetSurfaceBlendMode, (SDL_Surface * surface, SDL_BlendMode blendMode),
                    (surface, blendMode), -1)
TOLVANE_SDL_FORWARD(void, SDL_FreeSurface, (SDL_Surface * surface), (surface), void())
TOLVANE_SDL_FORWARD(int, SDL_FillRect, (SDL_Surface * dst, const SDL_Rect* rect, Uint32 color), (dst, rect, color),
                    -1)
TOLVANE_SDL_FORWARD(int, SDL_UpperBlitScaled,
                    (SDL_Surface * src, const SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect),
                    (src, srcrect, dst, dstrect), -1)
TOLVANE_SDL_FORWARD(Uint32, SDL_MapRGB, (const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b),
                    (format, r, g, b), 0)
