// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/window/window_look.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(WindowLook, PicturesArePlacedByThePresentation) {
  struct Case {
    const char* what;
    Presentation p;
    int frameWidth, areaWidth, areaHeight;
    // Left, top, width, height, then the whole factor. For sharp on 1920x1080, the smaller of
    // 1920/720 and 1080/400 rounds down to 2, so 1440x800 is centred at (240, 140). An area
    // smaller than the frame gives negative offsets, cropping both sides equally.
    PicturePlace place;
  } cases[] = {
      {"sharp: the largest whole factor, centred", Presentation::sharp, 720, 1920, 1080, {240, 140, 1440, 800, 2}},
      {"sharp below the frame's size: factor 1", Presentation::sharp, 720, 700, 300, {-10, -50, 720, 400, 1}},
      {"aspect on 1920x1080: twice as wide, 2.7 times as tall", Presentation::aspect, 720, 1920, 1080,
       {240, 0, 1440, 1080, 2}},
      {"aspect in a wide but low window", Presentation::aspect, 720, 1366, 768, {171, 0, 1024, 768, 1}},
      {"aspect of 640-pixel cells", Presentation::aspect, 640, 640, 480, {0, 0, 640, 480, 1}},
      {"fill on 1366x768", Presentation::fill, 720, 1366, 768, {0, 4, 1366, 759, 1}},
      {"fill on 1920x1080", Presentation::fill, 720, 1920, 1080, {0, 6, 1920, 1067, 2}},
  };
  for (const Case& c : cases) {
    // The frame is 400 lines high in every case. Fill on 1366x768 is bound by width: 1366 * 400 /
    // 720 rounds to 759, leaving 9 spare lines, 4 of them above.
    EXPECT_EQ(placePicture(c.p, c.frameWidth, 400, c.areaWidth, c.areaHeight), c.place) << c.what;
  }
  // The 4:3 picture is 4:3 within 1 % at every window size.
  for (int w = 720; w <= 3840; w += 97)
    for (int h = 400; h <= 2160; h += 89) {
      const PicturePlace p = placePicture(Presentation::aspect, 720, 400, w, h);
      // The cast keeps the division from truncating to 1. The tolerance leaves room for sides
      // rounded to whole pixels.
      ASSERT_NEAR(static_cast<double>(p.width) / p.height, 4.0 / 3.0, 4.0 / 3.0 / 100) << w << "x" << h;
      ASSERT_LE(p.width, w);
      ASSERT_LE(p.height, h);
    }
}

TEST(WindowLook, TheLookIsRememberedInTheUsersConfigFolder) {
  testing::TempDir dir;
  // Set before any path is asked for, so the test writes in its own folder and not in the user's
  // settings.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(windowLookPath(), dir.path() + "/tolvane/window");
  EXPECT_EQ(loadWindowLook(windowLookPath()), WindowLook{});  // nothing saved yet
  const WindowLook look{Presentation::aspect, true};
  ASSERT_TRUE(saveWindowLook(windowLookPath(), look));
  EXPECT_EQ(loadWindowLook(windowLookPath()), look);
  // A word it does not know keeps the default.
  dir.write("tolvane/window", "presentation=round\nfullscreen=yes\n");
  // The saved look was aspect, so sharp here is the default and not a leftover; the unknown word
  // does not spoil the fullscreen line after it.
  EXPECT_EQ(loadWindowLook(windowLookPath()), (WindowLook{Presentation::sharp, true}));

  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(windowLookPath(), dir.path() + "/.config/tolvane/window");
  ASSERT_TRUE(saveWindowLook(windowLookPath(), look));  // the folders made
  EXPECT_EQ(loadWindowLook(windowLookPath()), look);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tolvane
