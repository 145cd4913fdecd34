// SPDX-License-Identifier: GPL-2.0-or-later
// A private X display for tests of the desktop window: an Xvfb server of its own (the
// display number chosen by the server), an Xlib connection to it to find windows by title,
// read their pixels and ask them to close as a window manager's close button does, and
// keys typed through the XTEST extension (as a real keyboard's reach the focused window).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace tolvane::testing {

struct Capture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top down
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool lit(int x, int y) const { return at(x, y) != 0; }
};

class XDisplay {
 public:
  XDisplay(int width = 1024, int height = 768);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  // The top-level window whose title starts with `title`, waited for up to `limit`.
  std::optional<unsigned long> waitForWindow(std::string_view title, std::chrono::milliseconds limit);
  std::string title(unsigned long window);
  // The window's pixels as they stand on the screen now.
  Capture capture(unsigned long window);
  // Gives the window the keyboard focus.
  void focus(unsigned long window);
  // Types keys by their X names ("space", "2", "Return", "ctrl+c"), in order, each
  // pressed and released.
  void keys(const std::vector<std::string>& names);
  // Presses chords of keys by their keycodes (evdev's: 24 is the key right of Tab), each
  // chord's keys down in order, then up in reverse, as the layout in force reads them.
  void pressKeycodes(const std::vector<std::vector<int>>& chords);
  // Loads the XKB layout `layout` ("us", "de", "fr", "ru") on the pc105 keyboard, as
  // setxkbmap does; clients see a mapping change.
  void setLayout(const std::string& layout);
  // The pixels of one rectangle of the window, for a fast look at a few cells.
  Capture capture(unsigned long window, int x, int y, int width, int height);
  // Resizes the window, as a user dragging its frame does, and moves it to the top left
  // corner (the pixels of a window only partly on the screen cannot be read).
  void resize(unsigned long window, int width, int height);
  // Unmaps the window, or maps it again, as a window manager does when it is minimised
  // and restored.
  void setMapped(unsigned long window, bool mapped);
  // Whether the pointer, moved to the middle of the window, shows no cursor there (every
  // pixel of the cursor's image transparent).
  bool pointerHiddenOver(unsigned long window);
  // Sends WM_DELETE_WINDOW, what a window manager's close button sends.
  void requestClose(unsigned long window);

 private:
  pid_t server_ = -1;
  std::string name_;
  _XDisplay* x_ = nullptr;
};

// A Wayland compositor for tests: weston with its X11 backend on an XDisplay, its one
// output a window there (read like any other), and the kiosk shell, which gives every
// client window the whole output.
class Weston {
 public:
  Weston(XDisplay& x, const std::string& runtimeDir, int width = 1024, int height = 768);
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // WAYLAND_DISPLAY's value, a socket in the runtime folder.
  const std::string& socket() const { return socket_; }
  // The X window that shows the output.
  unsigned long output() const { return output_; }

 private:
  void stop();
  pid_t server_ = -1;
  std::string socket_;
  unsigned long output_ = 0;
};

}  // namespace tolvane::testing
