// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/window_look.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace tolvane {

namespace {

constexpr std::array<std::pair<Presentation, const char*>, 3> names = {{
    {Presentation::sharp, "sharp"}, {Presentation::aspect, "aspect"}, {Presentation::fill, "fill"}}};

// Makes `dir` and the folders above it that are missing.
bool makeFolders(const std::string& dir) {
  // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b" when no further
  // slash is found.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    // A folder that already exists is no failure, so repeated saves pass through here.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::optional<Presentation> presentationNamed(std::string_view name) {
  for (const auto& [p, n] : names)
    if (name == n) return p;
  return std::nullopt;
}

const char* nameOf(Presentation presentation) {
  for (const auto& [p, n] : names)
    if (p == presentation) return n;
  return "sharp";
}

PicturePlace placePicture(Presentation presentation, int frameWidth, int frameHeight, int areaWidth, int areaHeight) {
  int w = frameWidth, h = frameHeight;
  switch (presentation) {
    case Presentation::sharp: {
      // Integer division gives the whole factor: a 720x400 frame in 1920x1080 gets min(2, 2) = 2,
      // so 1440x800. An area smaller than the frame gives 0, raised to 1.
      const int s = std::max(1, std::min(areaWidth / frameWidth, areaHeight / frameHeight));
      w = frameWidth * s;
      h = frameHeight * s;
      break;
    }
    case Presentation::fill: {
      // The same area gives min(2.667, 2.7), so the picture is 1920x1067.
      const double k = std::max(1.0, std::min(static_cast<double>(areaWidth) / frameWidth,
                                              static_cast<double>(areaHeight) / frameHeight));
      w = static_cast<int>(std::lround(frameWidth * k));
      h = static_cast<int>(std::lround(frameHeight * k));
      break;
    }
    // Unlike the other two, this has no lower limit at the frame's own size: 1920x1080 gives
    // 1440x1080, but a small area gives a picture smaller than the frame.
    case Presentation::aspect:
      // The largest 4:3 picture; in a window smaller than that, still 4:3.
      w = std::min(areaWidth, static_cast<int>(std::lround(areaHeight * 4.0 / 3.0)));
      h = static_cast<int>(std::lround(w * 3.0 / 4.0));
      break;
  }
  PicturePlace place;
  place.width = w;
  place.height = h;
  // Negative when the picture is larger than the area, which then cuts it on both sides.
  place.x = (areaWidth - w) / 2;
  place.y = (areaHeight - h) / 2;
  // For 1440x1080 this is min(2, 2) = 2, and the remaining height comes from stretching 800 rows
  // to 1080.
  place.factor = std::max(1, std::min(w / frameWidth, h / frameHeight));
  return place;
}

std::string windowLookPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/tolvane/window";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tolvane/window";
  return {};
}

WindowLook loadWindowLook(const std::string& path) {
  WindowLook look;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("presentation=")) {
      // 13 is the length of "presentation="; an unknown name leaves the value as it was.
      if (auto p = presentationNamed(std::string_view(line).substr(13))) look.presentation = *p;
    } else if (line.starts_with("fullscreen=")) {
      look.fullscreen = line.substr(11) == "yes";
    }
  }
  return look;
}

bool saveWindowLook(const std::string& path, const WindowLook& look) {
  const auto slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || !makeFolders(path.substr(0, slash))) return false;
  // Written beside the old file, so the rename stays in one folder and a failed write leaves the
  // old settings intact.
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << "presentation=" << nameOf(look.presentation) << "\nfullscreen=" << (look.fullscreen ? "yes" : "no") << "\n";
    // Buffered text reaches the file here, so that the check below sees a write error such as a
    // full disk.
    out.flush();
    if (!out) {
      std::remove(fresh.c_str());
      return false;
    }
  }
  return std::rename(fresh.c_str(), path.c_str()) == 0;
}

}  // namespace tolvane
