// SPDX-License-Identifier: GPL-2.0-or-later
// How the window shows the 80x25 frame: the presentation (how the frame is scaled into the
// window) and whether it is fullscreen, remembered between runs in the user's config
// folder. Pure but for the settings file: no SDL.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class Presentation {
  sharp,   // the largest whole factor: every font pixel a square of screen pixels
  aspect,  // a PC's 4:3 monitor: the frame's pixels 1.35 times as tall as wide (720x400)
  fill,    // the largest size that keeps the frame's own shape
};

std::optional<Presentation> presentationNamed(std::string_view name);
const char* nameOf(Presentation presentation);

struct WindowLook {
  Presentation presentation = Presentation::sharp;
  bool fullscreen = false;
  bool operator==(const WindowLook&) const = default;
};

// Where the frame goes in an area of the window: the picture's rectangle, centred, and the
// whole factor the frame is first scaled by (nearest); a picture of another size is then
// stretched from that with a light interpolation for the last fraction only.
struct PicturePlace {
  int x = 0, y = 0, width = 0, height = 0;
  int factor = 1;
  bool operator==(const PicturePlace&) const = default;
};
PicturePlace placePicture(Presentation presentation, int frameWidth, int frameHeight, int areaWidth, int areaHeight);

// $XDG_CONFIG_HOME/tolvane/window (a relative or empty XDG_CONFIG_HOME counts as unset:
// ~/.config); empty when neither that nor HOME is set.
std::string windowLookPath();
// The look saved at `path`; the defaults where the file or a line is missing or unreadable.
WindowLook loadWindowLook(const std::string& path);
// Writes the look whole (a new file renamed over the old), making the folder; false when
// it cannot.
bool saveWindowLook(const std::string& path, const WindowLook& look);

}  // namespace tolvane
