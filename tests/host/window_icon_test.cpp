// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/window_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/cells/cp437_font.h"

namespace tolvane {
namespace {

// The desktop entry's icon is the window's: the committed SVG is the picture's own text.
TEST(WindowIcon, TheDesktopEntrysIconIsTheWindowsPicture) {
  const std::string path = std::string(TOLVANE_SOURCE_DIR) + "/data/desktop/tolvane.svg";
  std::ifstream in(path);
  std::stringstream committed;
  committed << in.rdbuf();
  const std::string made = iconSvg();
  if (committed.str() != made) {
    const std::string fresh = std::string(TOLVANE_BUILD_DIR) + "/tolvane.svg";
    std::ofstream(fresh) << made;
    ADD_FAILURE() << path << " is not the window's icon: the picture's SVG is in " << fresh;
  }
}

TEST(WindowIcon, ThePictureIsTheSunBetweenTwoChasers) {
  // The sun's middle row (glyph row 7, 0xE7) at twice the size, centred.
  for (int x = 8; x < 24; ++x) {
    const int col = (x - 8) / 2;
    EXPECT_EQ(iconPixel(x, 15) == 0xFFFF55, ((cp437Font8x16[15][7] >> (7 - col)) & 1) != 0) << x;
  }
  EXPECT_EQ(iconPixel(0, 0), 0x555555u);   // the screen's frame
  EXPECT_EQ(iconPixel(16, 3), 0x000000u);  // the screen
  EXPECT_EQ(iconPixel(4, 2), 0xAAAAAAu);   // chaser 1's top stroke
}

}  // namespace
}  // namespace tolvane
